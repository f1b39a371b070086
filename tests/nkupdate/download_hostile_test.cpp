// A package download from servers that break HTTP on purpose, at the socket: each one must end
// in an error of the transfer, within the time-outs, without storing more than the signed size
// and without reading on for as long as the server keeps sending. Two rows succeed: an honest
// answer (the setup works) and bytes after a body framed at the signed size (no part of it).

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "kit/file_facts.h"
#include "kit/param_names.h"
#include "kit/raw_tls_server.h"
#include "kit/releases.h"
#include "kit/temp_dir.h"
#include "nkbase/digest.h"
#include "nkupdate/download.h"

namespace download_hostile_test {
namespace {

using nktest::RawTlsServer;

constexpr std::size_t kSize = 5000;

// Text, so that a compressed copy is much shorter than the package.
const std::string& content() {
  static const std::string text = [] {
    std::string out;
    for (int line = 0; out.size() < kSize; ++line)
      out += "NorvakAI package line " + std::to_string(line) + "\n";
    return out.substr(0, kSize);
  }();
  return text;
}

std::string gzip(const std::string& data) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&stream, data.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int done = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (done != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

enum class Expect {
  success,  // the control row: this server setup works at all
  failure,  // the client's own error; its text differs between curl versions
  message,  // exactly `message`
};

struct Row {
  std::string what;
  // Made when the row runs: some answers hold megabytes, and every process of the test binary
  // builds every row's parameters, whichever test it runs.
  std::function<RawTlsServer::Script()> script;
  Expect expect = Expect::failure;
  std::string message;
  // Bytes of the package already in the file, so that the request asks for the rest.
  std::size_t held = 0;
};

RawTlsServer::Script answers(std::string answer, std::string repeat = {}) {
  RawTlsServer::Script script;
  script.answer = std::move(answer);
  script.repeat = std::move(repeat);
  return script;
}

// gtest names a row by what it does, not by its bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.what; }

Row row(std::string what, std::function<RawTlsServer::Script()> script,
        Expect expect = Expect::failure, std::string message = {}, std::size_t held = 0) {
  return Row{std::move(what), std::move(script), expect, std::move(message), held};
}

// Each answer is made when its row runs.
using Make = std::function<RawTlsServer::Script()>;

Make answering(std::function<std::string()> answer, std::string repeat = {}) {
  return [answer = std::move(answer), repeat = std::move(repeat)] {
    return answers(answer(), repeat);
  };
}

Make answering(std::string answer, std::string repeat = {}) {
  return
      [answer = std::move(answer), repeat = std::move(repeat)] { return answers(answer, repeat); };
}

std::vector<Row> rows() {
  const std::string body = content();
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::string length = "Content-Length: " + std::to_string(kSize) + "\r\n";
  const std::string chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
  const std::string resume =
      "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1000-4999/5000\r\n";
  const auto megabytes = [] { return std::string(8 << 20, 'a'); };
  const std::string compressed = gzip(body);
  const Make torn = [=] {
    auto script = answers(ok + length + "\r\n" + body.substr(0, 1000));
    // An application-data record announcing 16 KiB, then the end of the connection.
    script.torn_record = std::string("\x17\x03\x03\x40\x00", 5) + std::string(100, '\x5a');
    return script;
  };
  const Make no_tls = [] {
    RawTlsServer::Script script;
    script.no_handshake = true;
    return script;
  };
  const Make silent = [] {
    RawTlsServer::Script script;
    script.silent = true;
    return script;
  };
  return {
      row("honest answer", answering(ok + length + "\r\n" + body), Expect::success),
      row("endless header lines", answering(ok, "X-Pad: " + std::string(60, 'a') + "\r\n")),
      row("endless folded content-range", answering(resume, " 1000-4999/5000\r\n"), Expect::failure,
          {}, 1000),
      row("one header line of megabytes", answering([=] {
            return ok + "X-Big: " + megabytes() + "\r\n" + length + "\r\n" + body;
          })),
      row("content-range of megabytes", answering([=] {
            return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1000-4999/5000" +
                   megabytes() + "\r\nContent-Length: 4000\r\n\r\n" + body.substr(1000);
          }),
          Expect::failure, {}, 1000),
      row("status line of garbage",
          answering("\x16\x03 garbage\x01\x7f status\r\n" + length + "\r\n" + body)),
      row("status code past 64 bits",
          answering("HTTP/1.1 18446744073709551817 OK\r\n" + length + "\r\n" + body)),
      row("gzip although identity was asked",
          answering(ok + "Content-Encoding: gzip\r\nContent-Length: " +
                    std::to_string(compressed.size()) + "\r\n\r\n" + compressed),
          Expect::message, "更新包长度不一致"),
      row("chunk size larger than what follows",
          answering(chunked + "100000\r\n" + body.substr(0, 3000))),
      row("chunk size smaller than what follows",
          answering(chunked + "10\r\n" + body + "\r\n0\r\n\r\n")),
      row("chunk size past 64 bits",
          answering(chunked + "fffffffffffffffffffffff\r\n" + body + "\r\n0\r\n\r\n")),
      row("chunks adding up past the signed size",
          answering(chunked + "1388\r\n" + body + "\r\n1000\r\n" + std::string(4096, 'x') +
                    "\r\n0\r\n\r\n"),
          Expect::message, "下载超出签名长度"),
      row("body longer than a content-length short of the size", answering([=] {
            return ok + "Content-Length: 4000\r\n\r\n" + body + std::string(300'000, 'x');
          }),
          Expect::message, "更新包长度不一致"),
      // The bytes after the framed body are no part of it: the package is whole and checked.
      row("content-length of the size, more bytes after it",
          answering([=] { return ok + length + "\r\n" + body + std::string(300'000, 'x'); }),
          Expect::success),
      row("endless body past the signed size",
          answering(ok + "\r\n" + body, std::string(65'536, 'x')), Expect::message,
          "下载超出签名长度"),
      row("close in the middle of a TLS record", torn),
      row("accepts and never starts TLS", no_tls),
      row("reads the request and never answers", silent),
  };
}

class HostileServer : public ::testing::TestWithParam<Row> {};

TEST_P(HostileServer, EndsInAnErrorWithinTheLimits) {
  const Row& r = GetParam();
  const RawTlsServer::Script script = r.script();
  nktest::TempDir dir;
  const std::string path = dir.join("release.zip");
  if (r.held > 0) nktest::write_file(path, content().substr(0, r.held));
  RawTlsServer server(script);
  auto release = nktest::valid_release();
  release.url = server.url("/releases/release.zip");
  release.size = kSize;
  release.sha256 = nkbase::digest::sha256_hex(content());
  auto options = server.agent_options();
  // Short limits: a silent server is cut off by them, never waited out at the real values.
  options.connect_timeout = std::chrono::milliseconds(500);
  options.read_timeout = std::chrono::milliseconds(500);

  auto result = nkupdate::download::fetch_package(release, path, options);
  const std::size_t sent = server.bytes_sent();

  switch (r.expect) {
    case Expect::success:
      ASSERT_TRUE(result) << result.error().full_text();
      EXPECT_EQ(nktest::read_file(path), content());
      break;
    case Expect::failure:
      EXPECT_FALSE(result);
      break;
    case Expect::message:
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().full_text(), r.message);
      break;
  }
  // Never more than the signed size stored, and a kept partial file is the package's start.
  if (nktest::exists(path)) {
    const std::string kept = nktest::read_file(path);
    EXPECT_LE(kept.size(), kSize);
    if (!result && r.expect == Expect::failure) {
      EXPECT_EQ(kept, content().substr(0, kept.size()));
    }
  }
  // The client left long before the server would have stopped sending.
  if (!script.repeat.empty()) {
    EXPECT_LT(sent, script.repeat_limit / 4);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileServer, ::testing::ValuesIn(rows()), nktest::RowName{});

}  // namespace
}  // namespace download_hostile_test
