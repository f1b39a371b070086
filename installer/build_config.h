#pragma once

// Values fixed when the program is configured (see the NK_* build options).
namespace installer::build_config {

extern const char kReleaseSource[];
extern const char kPublicKey[];
extern const char kInstallDir[];
extern const char kExtraCaFile[];

}  // namespace installer::build_config
