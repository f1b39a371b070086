#include "kit/release_tool.h"

#include <stdexcept>

namespace nktest {

PublisherKeys::PublisherKeys(const TempDir& dir, const std::string& name)
    : secret(dir.join(name + ".key")), public_key_file(dir.join(name + ".pub")) {
  auto made = nkrelease({"keygen", "--secret-key", secret, "--public-key", public_key_file});
  if (made.status != 0) throw std::runtime_error("keygen: " + made.err);
  public_key = read_file(public_key_file);
  if (!public_key.empty() && public_key.back() == '\n') public_key.pop_back();
}

std::vector<std::string> publish_args(const std::string& bundle, const PublisherKeys& keys,
                                      const std::string& release_dir, const std::string& origin,
                                      const std::string& id) {
  return {"publish",   "--bundle", bundle, "--key", keys.secret, "--release-dir",
          release_dir, "--origin", origin, "--id",  id};
}

}  // namespace nktest
