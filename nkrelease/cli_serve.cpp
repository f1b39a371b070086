#include <signal.h>

#include <iostream>
#include <memory>

#include "nkrelease/cli.h"
#include "nkrelease/served_file.h"
#include "nkrelease/server.h"
#include "nkrelease/tls_cert.h"

namespace nkrelease {
namespace {

struct ServeArgs {
  std::string dir;
  int port = 0;
  std::string cert_out;
};

// Serves until SIGINT or SIGTERM.
void run_serve(const ServeArgs& args) {
  const auto fail = [](const nkupdate::Error& error) { fail_command("serve", error); };
  auto identity = make_local_tls_identity();
  if (!identity) fail(identity.error());
  // Blocked before the server thread starts, so only sigwait below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto server = ReleaseServer::start(args.dir, args.port, *identity);
  if (!server) fail(server.error());
  // Only a server that listens gets its CA written: a refused one must not replace the file a
  // running server's clients trust. No client knows the origin before the line below.
  if (auto written = write_served_file(args.cert_out, identity->ca_cert_pem); !written) {
    (*server)->stop();
    fail(written.error());
  }
  std::cout << (*server)->origin() << std::endl;
  int received = 0;
  sigwait(&stop_signals, &received);
  (*server)->stop();
}

}  // namespace

void add_serve_commands(Command& app) {
  auto args = std::make_shared<ServeArgs>();
  Command* serve = app.add_subcommand(
      "serve", "Serve a release directory over HTTPS on 127.0.0.1 for local tests");
  serve->footer(
      "Makes a private CA and a certificate for 127.0.0.1, listens, writes the CA certificate\n"
      "(PEM) to --cert-out, and serves the directory's files with byte ranges until SIGINT or\n"
      "SIGTERM. Prints the origin (https://127.0.0.1:<port>) as its first line once it accepts\n"
      "connections. Refuses a port already in use and then writes nothing. Build a local\n"
      "installer with NK_EXTRA_CA_FILE set to the CA file; for a real host see \"Publishing a\n"
      "release\" in the README.\n");
  serve->add_option("--dir", args->dir, "Release directory to serve")->required();
  serve->add_option("--port", args->port, "Port on 127.0.0.1; 0 picks a free one")
      ->check_range(0, 65535);
  serve->add_option("--cert-out", args->cert_out, "Where to write the CA certificate (PEM)")
      ->required();
  serve->callback([args] { run_serve(*args); });
}

}  // namespace nkrelease
