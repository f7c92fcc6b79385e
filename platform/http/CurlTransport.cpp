/*
 * Performs one HTTP exchange per call on a fresh libcurl easy handle. The body and the headers are
 * collected into the Response by write and header callbacks. curl follows redirects itself, but a
 * pre-request callback inspects each hop and aborts the transfer unless it goes to https or to
 * plain http on a loopback name. libcurl's global initialisation runs once per process, from the
 * first constructor. After the transfer, a refused redirect is reported ahead of curl's own result
 * code.
 */
#include "platform/http/CurlTransport.hpp"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace platform::http {
namespace {

std::once_flag globalInitOnce;

// Appends size * count bytes and returns that same count. Returning any other count makes libcurl
// abort the transfer.
size_t appendBody(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

size_t appendHeader(char* data, size_t size, size_t count, void* target) {
  std::string_view line(data, size * count);
  auto* headers = static_cast<Headers*>(target);
  if (line.starts_with("HTTP/")) {
    headers->clear();  // a new response (after a redirect or "100 Continue")
    return size * count;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    auto trim = [](std::string_view s) {
      while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
      while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) {
        s.remove_suffix(1);
      }
      return s;
    };
    headers->emplace_back(std::string(trim(line.substr(0, colon))),
                          std::string(trim(line.substr(colon + 1))));
  }
  return size * count;
}

// These deleters let unique_ptr release libcurl objects with libcurl's own free functions, on
// every return path.
struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::string lowerCase(std::string text) {
  // The cast to unsigned char keeps tolower defined for bytes above 127.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A redirect may lead to https anywhere, or to plain http on this machine by
// one of its own names: the request's headers (a secret among them) go
// wherever the redirect leads, and never in the clear across the network.
bool redirectAllowed(const char* target, std::string& where) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || target == nullptr || curl_url_set(url.get(), CURLUPART_URL, target, 0) != CURLUE_OK)
    return false;
  char* scheme = nullptr;
  char* host = nullptr;
  curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0);
  curl_url_get(url.get(), CURLUPART_HOST, &host, 0);
  const std::string schemeText = lowerCase(scheme != nullptr ? scheme : "");
  const std::string hostText = lowerCase(host != nullptr ? host : "");
  curl_free(scheme);
  curl_free(host);
  where = schemeText + "://" + hostText;
  if (schemeText == "https") return true;
  return schemeText == "http" &&
         (hostText == "127.0.0.1" || hostText == "localhost" || hostText == "[::1]");
}

// Lives on perform's stack and is handed to the callback as PREREQDATA. A non-empty `refused`
// tells perform that the abort came from a redirect.
struct RedirectGuard {
  CURL* handle = nullptr;
  std::string refused;  // where a refused redirect led (scheme and host)
};

// Runs before each request is sent, the first one and every redirect.
int checkBeforeSending(void* data, char*, char*, int, int) {
  auto* guard = static_cast<RedirectGuard*>(data);
  long redirects = 0;
  curl_easy_getinfo(guard->handle, CURLINFO_REDIRECT_COUNT, &redirects);
  if (redirects == 0) return CURL_PREREQFUNC_OK;
  char* target = nullptr;
  curl_easy_getinfo(guard->handle, CURLINFO_EFFECTIVE_URL, &target);
  std::string where;
  if (redirectAllowed(target, where)) return CURL_PREREQFUNC_OK;
  guard->refused = where.empty() ? std::string("an unreadable URL") : where;
  return CURL_PREREQFUNC_ABORT;
}

// Prefers the detailed text libcurl wrote into the error buffer, and falls back to the generic
// text for the code.
Error curlError(CURLcode code, const char* detail) {
  std::string message = "HTTP request failed: ";
  message += (detail != nullptr && detail[0] != '\0') ? detail : curl_easy_strerror(code);
  return Error(std::move(message), static_cast<int>(code));
}

}  // namespace

// call_once runs global initialisation once however many transports are made or on how many
// threads.
CurlTransport::CurlTransport() {
  std::call_once(globalInitOnce, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result<Response> CurlTransport::perform(const Request& request) {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return Error("HTTP request failed: libcurl could not create a handle");
  CURL* h = easy.get();

  // libcurl writes into this buffer during curl_easy_perform, so it must outlive that call.
  char errorText[CURL_ERROR_SIZE] = {};
  Response response;

  curl_slist* rawList = nullptr;
  for (const auto& [name, value] : request.headers) {
    rawList = curl_slist_append(rawList, (name + ": " + value).c_str());
  }
  // No "Expect: 100-continue" round trip for larger bodies.
  rawList = curl_slist_append(rawList, "Expect:");
  std::unique_ptr<curl_slist, ListDeleter> headerList(rawList);

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Limits both the first request and every redirect to http and https, before redirectAllowed
  // narrows plain http further.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // libcurl keeps a pointer to guard, so guard must stay alive until curl_easy_perform returns.
  RedirectGuard guard{h, {}};
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, checkBeforeSending);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &guard);
  // Keeps libcurl from using signals for its timeouts, since perform can run on worker threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());
  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    // A custom method name is kept across redirects; POST is left to curl so
    // that a 301/302/303 turns into a GET as browsers do.
    if (request.method != "POST")
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // libcurl stores only the pointer, so request.body must stay alive through the transfer. The
    // explicit size lets bodies containing NUL bytes go out whole.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, appendHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &response.headers);

  const CURLcode code = curl_easy_perform(h);
  // Checked before `code`: a refused redirect also ends as an aborted-by-callback code, and this
  // message names where it led.
  if (!guard.refused.empty())
    return Error("HTTP request failed: refused a redirect to " + guard.refused +
                     " (only https, or http on this machine)",
                 static_cast<int>(CURLE_ABORTED_BY_CALLBACK));
  if (code != CURLE_OK) return curlError(code, errorText);
  // The status is read only after a completed transfer. It is a long, which is the type
  // CURLINFO_RESPONSE_CODE fills.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.statusCode);
  return response;
}

}  // namespace platform::http
