#include "manifest_records.h"

namespace nkupdate::manifest {

using nkbase::json::member;
using nkbase::json::Presence;

const nkbase::json::Record<Release>& json_record(std::type_identity<Release>) {
  static const nkbase::json::Record<Release> record(
      "Release", {
                     member("id", &Release::id),
                     member("version", &Release::version),
                     member("platform", &Release::platform),
                     member("arch", &Release::arch),
                     member("min_os", &Release::min_os),
                     member("min_launcher", &Release::min_launcher),
                     member("size", &Release::size),
                     member("unpacked_size", &Release::unpacked_size),
                     member("sha256", &Release::sha256),
                     member("url", &Release::url),
                     member("notes", &Release::notes),
                 });
  return record;
}

const nkbase::json::Record<Manifest>& json_record(std::type_identity<Manifest>) {
  static const nkbase::json::Record<Manifest> record(
      "Manifest", {
                      member("format", &Manifest::format),
                      member("channel", &Manifest::channel, Presence::optional),
                      member("expires_at", &Manifest::expires_at),
                      member("releases", &Manifest::releases),
                  });
  return record;
}

const nkbase::json::Record<Envelope>& json_record(std::type_identity<Envelope>) {
  static const nkbase::json::Record<Envelope> record("Envelope",
                                                     {
                                                         member("payload", &Envelope::payload),
                                                         member("signature", &Envelope::signature),
                                                     });
  return record;
}

Result<Manifest> parse_manifest(std::string_view text) {
  return json_record(std::type_identity<Manifest>{}).parse(text);
}

Result<Envelope> parse_envelope(std::string_view text) {
  return json_record(std::type_identity<Envelope>{}).parse(text);
}

Result<std::string> manifest_text(const Manifest& manifest) {
  return nkbase::json::compact(json_record(std::type_identity<Manifest>{}).write(manifest));
}

Result<std::string> envelope_text(const Envelope& envelope) {
  return nkbase::json::compact(json_record(std::type_identity<Envelope>{}).write(envelope));
}

}  // namespace nkupdate::manifest
