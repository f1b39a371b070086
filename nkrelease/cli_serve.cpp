#include "nkrelease/cli.h"

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iostream>

#include "nkrelease/server.h"
#include "nkrelease/tls_cert.h"

namespace nkrelease {
namespace {

struct ServeArgs {
  std::string dir;
  int port = 0;
  std::string cert_out;
};

// Serves until SIGINT or SIGTERM; exits with status 1 when the server cannot start.
void run_serve(const ServeArgs& args) {
  auto identity = make_local_tls_identity();
  if (!identity) throw CLI::RuntimeError("serve: " + identity.error().full_text(), 1);
  {
    std::ofstream out(args.cert_out, std::ios::binary | std::ios::trunc);
    out << identity->ca_cert_pem;
    if (!out.flush()) throw CLI::RuntimeError("serve: cannot write " + args.cert_out, 1);
  }
  // Blocked before the server thread starts, so only sigwait below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto server = ReleaseServer::start(args.dir, args.port, *identity);
  if (!server) throw CLI::RuntimeError("serve: " + server.error().full_text(), 1);
  std::cout << (*server)->origin() << std::endl;
  int received = 0;
  sigwait(&stop_signals, &received);
  (*server)->stop();
}

}  // namespace

void add_serve_commands(CLI::App& app) {
  auto args = std::make_shared<ServeArgs>();
  CLI::App* serve = app.add_subcommand(
      "serve",
      "Serve a release directory over HTTPS on 127.0.0.1 until interrupted; prints the "
      "origin on its first line");
  serve->add_option("--dir", args->dir, "Directory to serve (with byte ranges)")
      ->required()
      ->check(CLI::ExistingDirectory);
  serve->add_option("--port", args->port, "Port on 127.0.0.1; 0 picks a free one")
      ->check(CLI::Range(0, 65535));
  serve
      ->add_option("--cert-out", args->cert_out,
                   "Where to write the CA certificate (PEM) that clients must trust; build the "
                   "installer with NK_EXTRA_CA_FILE pointing at it")
      ->required();
  serve->callback([args] { run_serve(*args); });
}

}  // namespace nkrelease
