#pragma once

// The text of an entry's name, from what its central-directory record stores.

#include <string>

#include "archive_zip_directory.h"

namespace nkupdate::archive {

enum class NameText {
  // The name was appended.
  read,
  // The record flags its name as UTF-8 and it is not: the archive is inconsistent.
  not_utf8,
  // The name was appended from the stored bytes, but the Unicode path field is for another name
  // or no UTF-8: the entry is refused when its turn comes.
  unicode_path_mismatch,
};

// Appends the entry's name as UTF-8 text to `out`: the Unicode path field's name when the
// field stands for the stored name (the CRC-32 it records is theirs) and is UTF-8; otherwise the
// stored bytes, as UTF-8 when the record says so, unchanged when they are plain ASCII (tab, line
// feed and carriage return included), else read as code page 437, its symbols for the control
// bytes included, NUL kept as U+0000.
NameText append_name(std::string& out, const zip::CentralRecord& record);

}  // namespace nkupdate::archive
