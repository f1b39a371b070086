/*
 * Wraps CLI11 so that commands can declare options and callbacks without including it. The wrapper
 * of a subcommand or option holds a plain pointer to an object CLI11 owns, while the Command it
 * was added to owns the wrapper. CommandLine owns the root app; its run parses, which invokes the
 * named command's callback, and turns exceptions into an exit status.
 */
#include "nkrelease/command.h"

#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>
#include <string_view>
#include <utility>

namespace nkrelease {

Option* Option::required() {
  option_->required();
  return this;
}

Option* Option::capture_default_str() {
  option_->capture_default_str();
  return this;
}

Option* Option::check_range(int low, int high) {
  option_->check(CLI::Range(low, high));
  return this;
}

Command::Command(CLI::App* app) : app_(app) {}

Command::~Command() = default;

Command* Command::add_subcommand(const std::string& name, const std::string& description) {
  // The vector holds unique_ptr, so the returned pointer stays valid when it grows.
  subcommands_.push_back(std::make_unique<Command>(app_->add_subcommand(name, description)));
  return subcommands_.back().get();
}

void Command::footer(const std::string& text) { app_->footer(text); }

namespace {

template <typename Value>
Option* declare(CLI::App* app, std::vector<std::unique_ptr<Option>>& options,
                const std::string& name, Value& value, const std::string& description) {
  // CLI11 keeps a reference to value and writes it during parse, so value must still exist then.
  options.push_back(std::make_unique<Option>(app->add_option(name, value, description)));
  return options.back().get();
}

}  // namespace

Option* Command::add_option(const std::string& name, std::string& value,
                            const std::string& description) {
  return declare(app_, options_, name, value, description);
}

Option* Command::add_option(const std::string& name, int& value, const std::string& description) {
  return declare(app_, options_, name, value, description);
}

Option* Command::add_option(const std::string& name, std::uint32_t& value,
                            const std::string& description) {
  return declare(app_, options_, name, value, description);
}

void Command::callback(std::function<void()> run) { app_->callback(std::move(run)); }

CommandLine::CommandLine(const std::string& description, const std::string& footer_text)
    : Command(nullptr), root_(std::make_unique<CLI::App>(description)) {
  // The base is built before root_ exists, hence the nullptr; nothing may be declared until this
  // is set.
  app_ = root_.get();
  root_->footer(footer_text);
  root_->require_subcommand(1);
}

// Defined here because destroying root_ needs the complete CLI::App, which the header only
// forward-declares.
CommandLine::~CommandLine() = default;

int CommandLine::run(int argc, char** argv) {
  // CLI11 would report an unknown command as a missing one.
  const auto named = [&](const CLI::App* command) { return command->check_name(argv[1]); };
  // argc is tested first, as argv[1] may be missing. "pubish" is refused here, while "--help"
  // starts with a dash and goes to the parser.
  if (argc > 1 && !std::string_view(argv[1]).starts_with("-") &&
      std::as_const(*root_).get_subcommands(named).empty()) {
    std::cerr << "nkrelease: unknown command \"" << argv[1]
              << "\"; run \"nkrelease --help\" for the commands\n";
    return 1;
  }
  // ParseError must be caught before std::exception, which it derives from; --help arrives as one
  // too, and exit gives it status 0. CommandFailed is no std::exception and has already been
  // reported, so its clause prints nothing.
  try {
    root_->parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return root_->exit(error);
  } catch (const CommandFailed&) {
    return 1;
  } catch (const std::exception& error) {
    // What a command did not turn into a failure of its own (no memory left, say) still ends
    // it with a reason and status 1, not with an abort.
    std::cerr << "nkrelease: " << error.what() << std::endl;
    return 1;
  } catch (...) {
    std::cerr << "nkrelease: unexpected exception" << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace nkrelease
