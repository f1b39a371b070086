#pragma once

// The installer's fixed values: the dialog, the names and paths it creates or looks for, and its
// own messages. Everything a run may vary lives in Settings instead.

namespace installer::fixed {

// The consent dialog; "取消" makes osascript exit non-zero.
inline constexpr const char* kConsentScript =
    "display dialog \"从官方网站下载并安装NorvakAI助手？\" buttons {\"取消\", \"安装\"} "
    "default button \"安装\" cancel button \"取消\" with title \"安装 NorvakAI助手\"";

// Prefixed to the error's full text in the alert.
inline constexpr const char* kAlertPrefix = "首次安装未完成：";

// Inside the staging directory, beside the package and the unpacked bundle: the installation
// that a swap moved aside.
inline constexpr const char* kPreviousName = "previous";

// Earlier bundles beside the target, removed after placement in this order.
inline constexpr const char* kLegacyBundles[] = {"ZereduZeri.app", "NkDeskLink.app"};

// The process lister's arguments: every process, its id and executable path, no header.
inline constexpr const char* kProcessListArgs[] = {"-axo", "pid=,comm="};
// Without a UTF-8 locale (a program started from Finder has none) the lister escapes the bytes
// of "助手" in every path, and no running copy of the application would match its target.
inline constexpr const char* kProcessListLocale = "LC_ALL=en_US.UTF-8";

// In the application's updates directory.
inline constexpr const char* kInstallLock = "install.lock";
inline constexpr const char* kRuntimeLock = "runtime.lock";
inline constexpr const char* kHelperName = "helper";

// Stored as the rolled-back transaction's `error`, for the application to find.
inline constexpr const char* kRollbackReason = "重新安装前已恢复上次中断的更新";

inline constexpr const char* kNoInstallDirectory = "安装目录无效";
inline constexpr const char* kNoReleaseOrigin = "未配置正式更新域名";
inline constexpr const char* kCannotCloseApp = "无法关闭正在运行的NorvakAI助手";
inline constexpr const char* kCannotReplace = "无法替换旧版本，请退出NorvakAI助手后重试";
inline constexpr const char* kOpenYourself = "应用已安装，请从「应用程序」打开NorvakAI助手";
// After the alert prefix, on the one line an interrupted run writes instead of an alert.
inline constexpr const char* kInterrupted = "安装已中断";

}  // namespace installer::fixed
