/*
 * Prepares feed addresses before a request is made. A configured endpoint passes through libcurl's
 * URL parser, whose normalised text may hold the placeholder braces percent-encoded, so filling
 * looks for both spellings. The running version is encoded separately and arrives at the filling
 * step ready to insert. The functions share no state, and the curl handle and the text it returns
 * are freed by their owners on every return path.
 */
#include "update/feed_url.hpp"

#include <curl/curl.h>

#include <memory>

#include <fmt/format.h>

namespace vindle::update {

namespace {

struct UrlHandleFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextFree {
  void operator()(char* text) const { curl_free(text); }
};

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a value that contains its own placeholder
  // cannot loop. The searched text must not be empty.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

PlatformIdentity build_platform_identity() {
#if defined(__x86_64__)
  constexpr const char* ARCH = "x86_64";
#elif defined(__aarch64__)
  constexpr const char* ARCH = "aarch64";
#elif defined(__i386__)
  constexpr const char* ARCH = "i686";
#elif defined(__arm__)
  constexpr const char* ARCH = "armv7";
#else
  constexpr const char* ARCH = "unknown";
#endif
  return PlatformIdentity{"linux", ARCH, std::nullopt};
}

vindle_core::Result<std::string> parse_absolute_url(std::string_view text) {
  std::unique_ptr<CURLU, UrlHandleFree> url(curl_url());
  if (!url) return vindle_core::fail("out of memory");
  // curl_url_set reads up to a NUL, which a string_view does not promise, hence the copy.
  const std::string owned(text);
  // Any scheme is a URL here; which schemes a request may use is the transfer's own setting.
  const CURLUcode parsed = curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (parsed != CURLUE_OK) return vindle_core::fail(curl_url_strerror(parsed));
  char* raw = nullptr;
  if (const CURLUcode got = curl_url_get(url.get(), CURLUPART_URL, &raw, 0); got != CURLUE_OK) {
    return vindle_core::fail(curl_url_strerror(got));
  }
  std::unique_ptr<char, CurlTextFree> normalised(raw);
  return std::string(normalised.get());
}

std::string url_scheme(const std::string& url) {
  const std::size_t colon = url.find(':');
  std::string scheme = url.substr(0, colon == std::string::npos ? 0 : colon);
  for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return scheme;
}

std::string percent_encode_version(std::string_view version) {
  std::string out;
  for (const char c : version) {
    const auto byte = static_cast<unsigned char>(c);
    // "1.2.0+5" becomes "1.2.0%2B5", because a bare "+" in a query is commonly read as a space.
    if (byte < 0x20 || byte == 0x7F || byte == '+' || byte >= 0x80) {
      out += fmt::format("%{:02X}", byte);
    } else {
      out += c;
    }
  }
  return out;
}

std::string fill_placeholders(std::string endpoint, std::string_view encoded_version, const PlatformIdentity& identity) {
  // Kept in a named local because the table below holds only views; a temporary would leave its
  // view dangling.
  const std::string bundle = identity.installer_name.value_or("unknown");
  const std::pair<std::string_view, std::string_view> values[] = {
      {"current_version", encoded_version},
      {"target", identity.target},
      {"arch", identity.arch},
      {"bundle_type", bundle},
  };
  for (const auto& [name, value] : values) replace_all(endpoint, fmt::format("%7B%7B{}%7D%7D", name), value);
  for (const auto& [name, value] : values) replace_all(endpoint, fmt::format("{{{{{}}}}}", name), value);
  return endpoint;
}

}  // namespace vindle::update
