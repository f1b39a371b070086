#pragma once

// The scripts the installer hands to osascript's JavaScript, compiled in from
// installer/progress_window.js and installer/bring_to_front.js so that the program stays one file.
namespace installer::window_scripts {

// Draws the progress window; reads updates on its input, answers "取消" on its output.
extern const char kProgressWindow[];
// Brings the process whose id is its one argument to the front.
extern const char kBringToFront[];

}  // namespace installer::window_scripts
