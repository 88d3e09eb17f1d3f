#include "app/cli/listen/metrics_endpoint.h"

#include <utility>

namespace {

constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

HttpLimits MetricsLimits() {
    HttpLimits limits;
    limits.maxConnections = kMetricsMaxConnections;
    limits.maxConnectionsPerPeer = 4;
    return limits;
}

}  // namespace

MetricsEndpoint::MetricsEndpoint() : endpoint_(MetricsLimits()) {}

bool MetricsEndpoint::Start(const std::string& address, int port, std::function<std::string()> render,
                            FailureSink failed) {
    endpoint_.Stop();
    routes_.render = std::move(render);
    return endpoint_.Start(address, port, routes_, std::move(failed));
}

HttpReply MetricsEndpoint::Routes::Route(const HttpRequest& request) {
    HttpReply reply;
    HttpAnswer& answer = reply.answer;
    if (request.path != "/metrics" && request.path != "/healthz") {
        answer.status = 404;
        answer.body = "404 not found: the metrics are at /metrics, the health at /healthz\n";
    } else if (request.method != "GET") {
        answer.status = 405;
        answer.headers = {{"Allow", "GET"}};
        answer.body = "405 method not allowed: only GET\n";
    } else if (request.path == "/metrics") {
        answer.contentType = kMetricsContentType;
        answer.body = render();
    } else {
        answer.body = "ok\n";
    }
    return reply;
}
