#include "agent/provider/http_stream.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "base/gofmt.h"
#include "base/json.h"

namespace veltrano::agent {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Debian's bundle; elsewhere libcurl's own default applies.
constexpr char kCaBundle[] = "/etc/ssl/certs/ca-certificates.crt";
// An error reply is read whole, up to this much, for the service's message.
constexpr size_t kMaxErrorBody = 64 * 1024;
constexpr size_t kMaxMessageText = 1000;

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// One transfer's state, shared with libcurl's callbacks, which run on the calling thread
// inside curl_multi_perform.
struct Transfer {
  CURL* easy = nullptr;
  const SseEventHandler* on_event = nullptr;
  SseParser parser;
  long status = 0;  // the reply's status, read at its first body byte
  std::string error_body;
  bool stopped = false;  // the handler stopped the stream, or failed
  std::optional<Error> handler_error;
  std::exception_ptr exception;
  std::atomic<bool> cancelled = false;
  Clock::time_point last_byte = Clock::now();
};

bool IsSuccess(long status) { return status >= 200 && status < 300; }

size_t OnHeader(char*, size_t size, size_t count, void* user) {
  static_cast<Transfer*>(user)->last_byte = Clock::now();
  return size * count;
}

size_t OnBody(char* bytes, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  t->last_byte = Clock::now();
  if (t->cancelled) return 0;  // a short count makes libcurl abandon the transfer
  if (t->status == 0) curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &t->status);
  if (!IsSuccess(t->status)) {
    t->error_body.append(bytes, std::min(n, kMaxErrorBody - std::min(kMaxErrorBody, t->error_body.size())));
    return n;
  }
  // Exceptions must not unwind through libcurl's C frames: park them and rethrow later.
  try {
    bool more = t->parser.Feed({bytes, n}, [t](const SseEvent& event) {
      Result<StreamAction> action = (*t->on_event)(event);
      if (!action) {
        t->handler_error = action.error();
        return false;
      }
      return *action == StreamAction::kContinue;
    });
    // A slow handler is no silence of the server's.
    t->last_byte = Clock::now();
    if (!more) {
      t->stopped = true;
      return 0;
    }
  } catch (...) {
    t->exception = std::current_exception();
    t->stopped = true;
    return 0;
  }
  return n;
}

std::string FormatDuration(milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

// Cuts text at a character boundary at most max bytes in.
std::string Shorten(std::string_view text, size_t max) {
  if (text.size() <= max) return std::string(text);
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "...";
}

Error Redacted(const Error& error, const std::vector<std::string>& secrets) {
  std::string text = error.message();
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
      text.replace(at, secret.size(), "***");
    }
  }
  return Error(std::move(text));
}

// A line break in a value (a key pasted with its newline) would end the header early and let
// the rest pass as headers of its own: the first header line with a control character, or null.
const std::string* UnsafeHeaderLine(const std::vector<std::string>& headers) {
  for (const std::string& line : headers) {
    bool clean = std::none_of(line.begin(), line.end(), [](char c) {
      auto u = static_cast<unsigned char>(c);
      return (u < 0x20 && u != '\t') || u == 0x7F;
    });
    if (!clean) return &line;
  }
  return nullptr;
}

using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// The request's header lines as libcurl's list; null when one could not be added.
HeaderList BuildHeaderList(const std::vector<std::string>& lines) {
  HeaderList headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown != nullptr) {
      (void)headers.release();
      headers.reset(grown);
    }
    return grown != nullptr;
  };
  for (const std::string& line : lines) {
    if (!add_header(line)) return nullptr;
  }
  // libcurl would otherwise hold a larger body back for a "100 Continue" the server may
  // never send.
  if (!add_header("Expect:")) return nullptr;
  return headers;
}

void SetTransferOptions(CURL* e, const HttpStreamRequest& request, const HttpLimits& limits, curl_slist* headers,
                        Transfer& transfer, char* error_text) {
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (::access(kCaBundle, R_OK) == 0) curl_easy_setopt(e, CURLOPT_CAINFO, kCaBundle);
}

// How a transfer's loop ended.
enum class TransferEnd { kFinished, kCancelled, kStalled, kMultiFailed };

// Drives the transfer until it ends, is cancelled or has been silent for the stall limit.
// *multi_code is set when libcurl's multi interface itself fails.
TransferEnd DriveTransfer(CURLM* multi, Transfer& transfer, milliseconds stall_timeout, CURLMcode* multi_code) {
  transfer.last_byte = Clock::now();
  while (true) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      *multi_code = mc;
      return TransferEnd::kMultiFailed;
    }
    if (transfer.stopped || running == 0) return TransferEnd::kFinished;
    if (transfer.cancelled) return TransferEnd::kCancelled;
    auto silent = std::chrono::duration_cast<milliseconds>(Clock::now() - transfer.last_byte);
    if (silent >= stall_timeout) return TransferEnd::kStalled;
    // libcurl shortens the wait for its own timers; a cancel wakes it at once.
    auto wait = std::min<int64_t>((stall_timeout - silent).count(), INT_MAX);
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::max<int64_t>(wait, 1)), nullptr);
  }
}

}  // namespace

std::string ProviderErrorMessage(std::string_view body) {
  Result<json::Json> decoded = json::ParseUntrusted(body);
  json::Json parsed = decoded ? std::move(decoded).value() : json::Json();
  if (parsed.is_object()) {
    auto text_at = [](const json::Json& obj, const char* key) -> const std::string* {
      auto it = obj.find(key);
      return it != obj.end() && it->is_string() && !it->get_ref<const std::string&>().empty()
                 ? &it->get_ref<const std::string&>()
                 : nullptr;
    };
    auto error = parsed.find("error");
    if (error != parsed.end() && error->is_object()) {
      if (const std::string* message = text_at(*error, "message")) return Shorten(*message, kMaxMessageText);
    }
    if (const std::string* message = text_at(parsed, "message")) return Shorten(*message, kMaxMessageText);
    if (const std::string* message = text_at(parsed, "error")) return Shorten(*message, kMaxMessageText);
  }
  size_t start = body.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return {};
  size_t end = body.find_last_not_of(" \t\r\n");
  return Shorten(body.substr(start, end - start + 1), kMaxMessageText);
}

Status PostEventStream(const CancelContext& ctx, const HttpStreamRequest& request, const HttpLimits& limits,
                       const SseEventHandler& on_event, HttpRefusal* refusal) {
  auto fail = [&](std::string_view what) {
    return Redacted(Error(fmt::format("POST {}: {}", request.url, what)), request.secrets);
  };
  if (ctx.Cancelled()) return fail("request cancelled");
  if (const std::string* line = UnsafeHeaderLine(request.headers)) {
    return fail(fmt::format("invalid value for header {}", gofmt::Quote(line->substr(0, line->find(':')))));
  }
  InitCurlOnce();

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return fail("could not set up the HTTP client");
  HeaderList headers = BuildHeaderList(request.headers);
  if (!headers) return fail("could not set up the HTTP client");

  Transfer transfer;
  transfer.easy = easy.get();
  transfer.on_event = &on_event;
  char error_text[CURL_ERROR_SIZE] = {0};
  CURL* e = easy.get();
  SetTransferOptions(e, request, limits, headers.get(), transfer, error_text);

  if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) return fail("could not set up the HTTP client");
  // The multi handle is woken from the cancelling thread, so the wait below ends at once.
  // Registering changes only the context's list of callbacks, never whether it has ended.
  CURLM* waker = multi.get();
  CancelContext::Registration on_cancel = const_cast<CancelContext&>(ctx).OnCancel([&transfer, waker] {
    transfer.cancelled = true;
    curl_multi_wakeup(waker);
  });
  CURLMcode multi_code = CURLM_OK;
  TransferEnd end = DriveTransfer(multi.get(), transfer, limits.stall_timeout, &multi_code);
  on_cancel.Reset();

  CURLcode result = CURLE_OK;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
    if (msg->msg == CURLMSG_DONE) result = msg->data.result;
  }
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  curl_multi_remove_handle(multi.get(), e);

  if (transfer.exception) std::rethrow_exception(transfer.exception);
  if (transfer.handler_error) return Redacted(*transfer.handler_error, request.secrets);
  if (end == TransferEnd::kMultiFailed) return fail(curl_multi_strerror(multi_code));
  if (transfer.stopped) return Ok();
  if (end == TransferEnd::kCancelled || (transfer.cancelled && result != CURLE_OK)) return fail("request cancelled");
  if (end == TransferEnd::kStalled) {
    return fail(fmt::format("stream stalled: nothing received for {}", FormatDuration(limits.stall_timeout)));
  }
  if (status != 0 && !IsSuccess(status)) {
    if (refusal != nullptr) *refusal = HttpRefusal{status, transfer.error_body};
    std::string message = ProviderErrorMessage(transfer.error_body);
    return fail(message.empty() ? fmt::format("HTTP {}", status) : fmt::format("HTTP {}: {}", status, message));
  }
  if (result != CURLE_OK) return fail(error_text[0] != '\0' ? error_text : curl_easy_strerror(result));
  return Ok();
}

}  // namespace veltrano::agent
