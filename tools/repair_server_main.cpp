// omvel-repair-server: serves a reference build tree to repair clients.
// See `omvel-repair-server --help` and docs/formats/repair-protocol.md.
#include <CLI/CLI.hpp>

#include "foundation/log.h"
#include "tools/repair_server.h"

// Parses the command line into RepairServerOptions and returns RunRepairServer's exit code.
int main(int argc, char** argv) {
  // Standard output carries the server's own lines; the libraries'
  // diagnostics still reach the system log.
  LogShutdown();
  BramPatch::RepairServerOptions options;
  // Repeated --exclude values are collected here and copied into the option set afterwards, where
  // duplicates collapse.
  std::vector<std::string> exclusions;
  CLI::App app{"Serves the build below TREE to Omvel repair clients over TCP.",
               "omvel-repair-server"};
  app.add_option("TREE", options.tree, "the reference build")->required();
  app.add_option("--port", options.port, "TCP port to listen on; 0 takes any free one")
      ->capture_default_str();
  app.add_option("--bind", options.bind, "IPv4 address to listen on")->capture_default_str();
  app.add_option("--exclude", exclusions,
                 "a relative path neither served nor removed ('\\' between folders, '*' "
                 "matches anything); repeatable. repair.cks, unins000.exe and unins000.dat "
                 "always are");
  app.add_option("--max-clients", options.max_clients, "clients served at the same time")
      ->capture_default_str();
  app.add_option("--idle-timeout", options.idle_timeout,
                 "seconds a client may send and take nothing before it is disconnected, so "
                 "that idle connections cannot keep others out; 0: never")
      ->capture_default_str();
  // Returns from main directly on --help or on invalid arguments, so the server is never started
  // then.
  CLI11_PARSE(app, argc, argv);
  options.exclusions.insert(exclusions.begin(), exclusions.end());
  return BramPatch::RunRepairServer(options);
}
