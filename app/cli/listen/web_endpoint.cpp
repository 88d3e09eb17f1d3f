#include "app/cli/listen/web_endpoint.h"

#include <utility>

#include "app/cli/listen/web_page_files.h"

namespace {

// The page loads only its own files and talks only to this endpoint: no inline code, no other host.
constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self' data:; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

HttpLimits WebLimits() {
    HttpLimits limits;
    limits.maxConnections = kWebMaxConnections;
    limits.maxConnectionsPerPeer = kWebMaxConnectionsPerPeer;
    // A browser sends its next request on a connection it keeps, a few seconds later at most.
    limits.requestTime = std::chrono::seconds(5);
    limits.keepAlive = true;
    limits.commonHeaders = {{"Content-Security-Policy", kContentSecurityPolicy},
                            {"X-Content-Type-Options", "nosniff"},
                            {"Referrer-Policy", "no-referrer"},
                            {"Cache-Control", "no-store"},
                            {"Cross-Origin-Resource-Policy", "same-origin"}};
    return limits;
}

HttpReply Plain(int status, const std::string& text) {
    HttpReply reply;
    reply.answer.status = status;
    reply.answer.body = text;
    return reply;
}

HttpReply MethodNotAllowed(const char* allowed) {
    HttpReply reply = Plain(405, std::string("405 method not allowed: only ") + allowed + "\n");
    reply.answer.headers = {{"Allow", allowed}};
    return reply;
}

constexpr const char* kTestsPath = "/api/tests";

}  // namespace

WebEndpoint::WebEndpoint(ServerSession& session, const LiveView& live, const ServerGuardrails& guardrails)
    : tests_(session, guardrails.clientSeconds, guardrails.startSeconds),
      routes_(live, tests_, guardrails.allowed),
      endpoint_(WebLimits()) {}

bool WebEndpoint::Start(const std::string& address, int port, FailureSink failed) {
    return endpoint_.Start(address, port, routes_, std::move(failed));
}

void WebEndpoint::Stop() {
    endpoint_.Stop();
    tests_.EndAll();
}

HttpReply WebEndpoint::Routes::Route(const HttpRequest& request) {
    const std::string& path = request.path;
    if (path == "/healthz") return request.method == "GET" ? Plain(200, "ok\n") : MethodNotAllowed("GET");
    if (!allowed_.empty() && !AddressAllowed(allowed_, request.peer))
        return Plain(403, "403 forbidden: this address is not allowed on this server\n");
    if (path == kTestsPath || path.rfind(std::string(kTestsPath) + "/", 0) == 0)
        return TestRoute(request, path.substr(std::char_traits<char>::length(kTestsPath)));
    const bool get = request.method == "GET";
    if (path == "/api/live") {
        if (!get) return MethodNotAllowed("GET");
        HttpReply reply;
        reply.answer.contentType = "application/json";
        reply.answer.body = live_.Json();
        return reply;
    }
    if (path == "/api/ping") {
        if (!get) return MethodNotAllowed("GET");
        return Plain(204, std::string());
    }
    if (const WebPageFile* file = FindWebPageFile(path)) {
        if (!get) return MethodNotAllowed("GET");
        HttpReply reply;
        reply.answer.contentType = file->contentType;
        reply.answer.body.assign(reinterpret_cast<const char*>(file->data), file->size);
        return reply;
    }
    return Plain(404, "404 not found: the page is at /\n");
}

// `rest`: what follows /api/tests in the path ("", "/KEY", "/KEY/download"...).
HttpReply WebEndpoint::Routes::TestRoute(const HttpRequest& request, const std::string& rest) {
    const bool post = request.method == "POST";
    if (rest.empty()) return post ? tests_.Create(request) : MethodNotAllowed("POST");
    const std::size_t slash = rest.find('/', 1);
    const std::string key = rest.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    const std::string what = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    if (what.empty()) return request.method == "GET" ? tests_.Status(key) : MethodNotAllowed("GET");
    if (what == "download") return request.method == "GET" ? tests_.Download(key) : MethodNotAllowed("GET");
    if (what == "upload") return post ? tests_.Upload(key, request) : MethodNotAllowed("POST");
    if (what == "latency") return post ? tests_.Latency(key, request.query) : MethodNotAllowed("POST");
    return Plain(404, "404 not found\n");
}
