#include <fcntl.h>

#include <array>
#include <cstddef>

#include "nkbase/fs.h"
#include "nkbase/paths.h"
#include "nkupdate/store.h"
#include "store_temp_file.h"

namespace nkupdate::store {
namespace {

// The target's directory, created if missing and set to exactly 0700.
Result<std::string> prepare_parent(const std::string& target) {
  auto parent = nkbase::paths::parent(target);
  if (!parent) return fail("missing parent");
  NK_TRY(nkbase::fs::create_directories(*parent));
  NK_TRY(nkbase::fs::set_mode(*parent, 0700));
  return std::move(*parent);
}

// Flushes the filled temporary file, renames it over `target` and flushes the directory.
Result<void> commit(TempFile& temp, const std::string& target, const std::string& parent) {
  NK_TRY(temp.sync());
  NK_TRY(temp.persist(target));
  return sync_dir(parent);
}

}  // namespace

Result<void> atomic_write(const std::string& target, std::string_view bytes) {
  auto parent = NK_TRY(prepare_parent(target));
  auto temp = NK_TRY(TempFile::create(parent));
  NK_TRY(temp.write(std::as_bytes(std::span(bytes.data(), bytes.size()))));
  return commit(temp, target, parent);
}

Result<void> atomic_copy(const std::string& source, const std::string& target) {
  auto parent = NK_TRY(prepare_parent(target));
  auto temp = NK_TRY(TempFile::create(parent));
  {
    // An endless device or a FIFO in the source's place is refused, not copied or waited for.
    auto in = NK_TRY(nkbase::fs::open_regular(source, O_RDONLY));
    std::array<std::byte, 8192> buffer;
    for (;;) {
      std::size_t n = NK_TRY(nkbase::fs::read_some(in.get(), buffer));
      if (n == 0) break;
      NK_TRY(temp.write(std::span(buffer.data(), n)));
    }
  }
  return commit(temp, target, parent);
}

}  // namespace nkupdate::store
