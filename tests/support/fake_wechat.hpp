// A stand-in for the platform's endpoints: plain HTTP on a free loopback port, answering
// GET /sns/jscode2session by the js_code of the request from a table the test fills, and the
// server API of the content check: POST /cgi-bin/stable_token (access tokens) and
// POST /wxa/msg_sec_check (text checks).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantro::testing {

// How the fake answers one code.
struct FakeWeChatReply {
  // How the answer ends.
  enum class Ending {
    kComplete,   // the whole response; the connection stays usable
    kTruncated,  // headers announce the whole body, half of it is sent, then the socket closes
    kStalled,    // headers and half of the body are sent, then nothing until the fake stops
    kNoAnswer,   // the request is read and never answered until the fake stops
  };

  unsigned status = 200;
  std::string body;
  // When set, the answer redirects to the same address with this code as js_code.
  std::string redirect_to_code;
  Ending ending = Ending::kComplete;

  // Any body, with any status.
  static FakeWeChatReply Body(std::string body, unsigned status = 200);
  // {"openid":"...","session_key":"..."}
  static FakeWeChatReply OpenId(std::string openid, std::string session_key = "session-key");
  // {"errcode":40029,"errmsg":"invalid code"}: what the endpoint answers an unknown code.
  static FakeWeChatReply InvalidCode();
  static FakeWeChatReply NotJson();
  // HTTP 500, with an openid in the body when `openid` is not empty.
  static FakeWeChatReply ServerError(std::string openid = "");
  // An openid beside an errcode of the wrong JSON kind ("errcode":"x").
  static FakeWeChatReply OpenIdWithMistypedErrcode(std::string openid);
  // A 302 to the same address with `code` as js_code; its body holds an openid of its own.
  static FakeWeChatReply RedirectTo(std::string code);
  static FakeWeChatReply NoAnswer();
  static FakeWeChatReply Truncated(std::string openid);
  static FakeWeChatReply Stalled(std::string openid);
  // A text check's answer: {"errcode":0,"errmsg":"ok","result":{"suggest":…,"label":…},
  // "detail":[],"trace_id":…}.
  static FakeWeChatReply Check(std::string suggest, int label, std::string trace_id);
  // {"errcode":…,"errmsg":…}
  static FakeWeChatReply Error(int errcode, std::string errmsg);
};

// One request the fake has read, in arrival order.
struct FakeWeChatRequest {
  std::string method;
  std::string target;  // path and query exactly as sent
  std::string path;
  // The query values, decoded.
  std::string appid;
  std::string secret;
  std::string js_code;
  std::string grant_type;
  std::vector<std::string> query_keys;  // in the order sent
  std::string access_token;             // the query value, decoded
  std::string content_type;
  std::string body;
};

// Paths of the server API.
inline constexpr std::string_view kFakeTokenPath = "/cgi-bin/stable_token";
inline constexpr std::string_view kFakeCheckPath = "/wxa/msg_sec_check";

class FakeWeChat {
 public:
  // Listens on 127.0.0.1 at a free port and serves from a thread of its own.
  FakeWeChat();
  // Closes every connection, held ones included, and joins the thread.
  ~FakeWeChat();
  FakeWeChat(const FakeWeChat&) = delete;
  FakeWeChat& operator=(const FakeWeChat&) = delete;

  std::uint16_t port() const;
  // The value of the `Site` setting that points at this fake:
  // "http://127.0.0.1:<port>/sns/jscode2session?".
  std::string site() const;

  // The answer to `code`; a code without one gets FakeWeChatReply::InvalidCode().
  void set_reply(const std::string& code, FakeWeChatReply reply);
  // Holds the answers to `code` until `count` requests for it have arrived, then answers them
  // all, so that overlapping logins really overlap. Later requests are answered at once.
  void hold_until(const std::string& code, std::size_t count);

  // The value of the `ApiSite` setting that points at this fake: "http://127.0.0.1:<port>".
  std::string api_site() const;

  // Access tokens: each request gets a fresh one ("fake-access-token-<n>", valid 7200 s)
  // unless a reply is set here; nullopt goes back to fresh tokens.
  void set_token_reply(std::optional<FakeWeChatReply> reply);
  // The tokens handed out so far, in order.
  std::vector<std::string> tokens_issued() const;
  // From now on, a text check that carries any token handed out so far is answered
  // FakeWeChatReply::Error(errcode, …), as the platform answers a token it no longer takes.
  void refuse_tokens_issued(int errcode);
  // Text checks: the first marker set (in the order first set) that occurs in the request's
  // content, title or nickname chooses the answer; a check without one passes (label 100).
  // Setting a marker again replaces its answer.
  void set_check_reply(const std::string& marker, FakeWeChatReply reply);

  // The requests read so far.
  std::vector<FakeWeChatRequest> requests() const;
  // Those whose path is `path`.
  std::vector<FakeWeChatRequest> requests_to(std::string_view path) const;
  // The connections accepted so far: fewer than the requests when a client keeps its
  // connection for the next request.
  std::size_t connections_accepted() const;
  // Waits until at least `count` requests have arrived; false when `timeout` ran out first.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantro::testing
