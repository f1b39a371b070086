// Brings a running installer's progress window or consent dialog to the front, for a second
// start of the installer, run as
//   /usr/bin/osascript -l JavaScript -e <this script> <process id>
// where the process id is that of the window's or the dialog's own process. Does nothing for a
// process that has no window to show.

ObjC.import('AppKit');

// NSApplicationActivateAllWindows | NSApplicationActivateIgnoringOtherApps, spelled out.
var ACTIVATE_ALL_WINDOWS_FIRST = 3;

function run(argv) {
  var pid = Number(argv[0]);
  if (!(pid > 1) || Math.floor(pid) !== pid) return;
  var app = $.NSRunningApplication.runningApplicationWithProcessIdentifier(pid);
  if (app.isNil()) return;
  app.activateWithOptions(ACTIVATE_ALL_WINDOWS_FIRST);
}
