#pragma once

// The commands' way of declaring their options. The parser (CLI11) is header-only and costs most
// of a build's time in every source that includes it, so only command.cpp does.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace nkrelease {

// Thrown by a command's callback that has already said why it failed: the exit status is 1.
struct CommandFailed {};

class Option {
 public:
  explicit Option(CLI::Option* option) : option_(option) {}
  Option* required();
  // --help shows the value the option starts with.
  Option* capture_default_str();
  Option* check_range(int low, int high);

 private:
  CLI::Option* option_;
};

class Command {
 public:
  explicit Command(CLI::App* app);
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;
  virtual ~Command();

  Command* add_subcommand(const std::string& name, const std::string& description);
  void footer(const std::string& text);
  Option* add_option(const std::string& name, std::string& value, const std::string& description);
  Option* add_option(const std::string& name, int& value, const std::string& description);
  Option* add_option(const std::string& name, std::uint32_t& value, const std::string& description);
  // Runs when the command line names this command; may throw CommandFailed.
  void callback(std::function<void()> run);

 protected:
  CLI::App* app_;

 private:
  std::vector<std::unique_ptr<Command>> subcommands_;
  std::vector<std::unique_ptr<Option>> options_;
};

// The whole command line: one command of those added must be named.
class CommandLine : public Command {
 public:
  CommandLine(const std::string& description, const std::string& footer_text);
  ~CommandLine() override;
  // Parses and runs the named command: 0, or the exit status after printing why not.
  int run(int argc, char** argv);

 private:
  std::unique_ptr<CLI::App> root_;
};

}  // namespace nkrelease
