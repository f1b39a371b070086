// The installer's progress window, run by the installer as
//   /usr/bin/osascript -l JavaScript -e <this script>
// and drawn through the Objective-C bridge. Standard input carries one update a line, a JSON
// object: {"phase", "heading", "detail", "bar" (0 to 1, or null for a moving bar), "cancel"
// (whether 取消 may be pressed), "done", "total", "files"}. Pressing 取消 (or Escape) writes the
// line "取消" to standard output. The window closes and the script ends when its input ends.
// Anything it cannot read is skipped: the installer never depends on the window.

ObjC.import('Cocoa');
ObjC.import('stdlib');

// AppKit's numeric constants, spelled out: the bridge's names for them vary between releases.
var STYLE_TITLED = 1; // NSWindowStyleMaskTitled: a title bar, no close button
var BACKING_BUFFERED = 2; // NSBackingStoreBuffered
var POLICY_ACCESSORY = 1; // NSApplicationActivationPolicyAccessory: no Dock icon, no menu
var TRUNCATE_TAIL = 4; // NSLineBreakByTruncatingTail

// The layout, in points from the bottom left of the window's content.
var WIDTH = 460;
var HEIGHT = 150;
var MARGIN = 20;
var TITLE = '安装 NorvakAI助手';

var state = {
  window: null,
  heading: null,
  bar: null,
  detail: null,
  button: null,
  moving: true,
  cancelling: false,
  raw: $.NSMutableData.alloc.init,
  pending: '',
};

function makeLabel(y, height, font) {
  var field = $.NSTextField.labelWithString($(''));
  field.setFrame($.NSMakeRect(MARGIN, y, WIDTH - 2 * MARGIN, height));
  field.setFont(font);
  field.setLineBreakMode(TRUNCATE_TAIL);
  state.window.contentView.addSubview(field);
  return field;
}

function setMoving(moving) {
  if (moving === state.moving) return;
  state.moving = moving;
  state.bar.setIndeterminate(moving);
  if (moving) state.bar.startAnimation(null);
  else state.bar.stopAnimation(null);
}

// One update; a line that is no such object changes nothing.
function apply(line) {
  var update;
  try {
    update = JSON.parse(line);
  } catch (error) {
    return;
  }
  if (update === null || typeof update !== 'object') return;
  if (typeof update.bar === 'number' && update.bar >= 0 && update.bar <= 1) {
    setMoving(false);
    state.bar.setDoubleValue(update.bar * 100);
  } else {
    setMoving(true);
  }
  if (state.cancelling) return;
  state.heading.setStringValue($(String(update.heading || '')));
  state.detail.setStringValue($(String(update.detail || '')));
  state.button.setEnabled(update.cancel === true);
}

// Splits what has arrived into lines; an unfinished line waits for the rest.
function take(text) {
  var lines = (state.pending + text).split('\n');
  state.pending = lines.pop();
  // A line without an end for this long is no update.
  if (state.pending.length > 4096) state.pending = '';
  lines.forEach(apply);
}

function answerCancel() {
  if (state.cancelling) return;
  state.cancelling = true;
  state.button.setEnabled(false);
  state.heading.setStringValue($('正在取消'));
  state.detail.setStringValue($(''));
  var answer = $('取消\n').dataUsingEncoding($.NSUTF8StringEncoding);
  try {
    $.NSFileHandle.fileHandleWithStandardOutput.writeData(answer);
  } catch (error) {
    $.exit(0);
  }
}

ObjC.registerSubclass({
  name: 'NkInstallerProgressController',
  methods: {
    'cancel:': {
      types: ['void', ['id']],
      implementation: function (sender) {
        answerCancel();
      },
    },
    'inputArrived:': {
      types: ['void', ['id']],
      implementation: function (notification) {
        var data = notification.userInfo.objectForKey($.NSFileHandleNotificationDataItem);
        if (data.isNil() || data.length == 0) $.exit(0);
        state.raw.appendData(data);
        var text = $.NSString.alloc.initWithDataEncoding(state.raw, $.NSUTF8StringEncoding);
        if (!text.isNil()) {
          state.raw.setLength(0);
          take(text.js);
        } else if (state.raw.length > 65536) {
          // No text at all, not merely a character cut in two by a read.
          state.raw.setLength(0);
        }
        notification.object.readInBackgroundAndNotify;
      },
    },
  },
});

function buildWindow(controller) {
  var rect = $.NSMakeRect(0, 0, WIDTH, HEIGHT);
  var window = $.NSWindow.alloc.initWithContentRectStyleMaskBackingDefer(
    rect,
    STYLE_TITLED,
    BACKING_BUFFERED,
    false
  );
  window.setTitle($(TITLE));
  window.setReleasedWhenClosed(false);
  state.window = window;

  state.heading = makeLabel(HEIGHT - MARGIN - 20, 20, $.NSFont.boldSystemFontOfSize(13));
  state.heading.setStringValue($('正在准备'));

  var bar = $.NSProgressIndicator.alloc.initWithFrame(
    $.NSMakeRect(MARGIN, HEIGHT - MARGIN - 50, WIDTH - 2 * MARGIN, 20)
  );
  bar.setMinValue(0);
  bar.setMaxValue(100);
  bar.setIndeterminate(true);
  window.contentView.addSubview(bar);
  bar.startAnimation(null);
  state.bar = bar;

  state.detail = makeLabel(HEIGHT - MARGIN - 72, 17, $.NSFont.systemFontOfSize(11));
  state.detail.setTextColor($.NSColor.secondaryLabelColor);

  var button = $.NSButton.buttonWithTitleTargetAction($('取消'), controller, 'cancel:');
  button.setFrame($.NSMakeRect(WIDTH - MARGIN - 88, 12, 88, 32));
  button.setKeyEquivalent($('\u001b'));
  window.contentView.addSubview(button);
  state.button = button;

  window.center;
  return window;
}

function run() {
  var app = $.NSApplication.sharedApplication;
  app.setActivationPolicy(POLICY_ACCESSORY);
  var controller = $.NkInstallerProgressController.alloc.init;
  var window = buildWindow(controller);
  var input = $.NSFileHandle.fileHandleWithStandardInput;
  $.NSNotificationCenter.defaultCenter.addObserverSelectorNameObject(
    controller,
    'inputArrived:',
    $.NSFileHandleReadCompletionNotification,
    input
  );
  input.readInBackgroundAndNotify;
  window.makeKeyAndOrderFront(null);
  app.activateIgnoringOtherApps(true);
  app.run;
}
