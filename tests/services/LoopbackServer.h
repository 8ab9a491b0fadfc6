#pragma once
// An HTTP server on the loopback interface inside the test program (port
// chosen by the system), answering from a table of routes and recording
// every request it receives. A held route answers only once released, so a
// client's time limit can be shown without any test waiting on the clock.

#include <httplib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavrin::fixture {

class LoopbackServer {
public:
    struct Route {
        int status = 200;
        std::string body;
        std::string location;  // answers 302 with this Location when set
        bool hold = false;
        std::string contentType = "text/plain; charset=utf-8";
    };
    struct Request {
        std::string method;
        std::string path;
        std::string body;
        httplib::Headers headers;
        std::string Header(const std::string& name) const
        {
            const auto found = headers.find(name);
            return found == headers.end() ? std::string() : found->second;
        }
    };

    LoopbackServer()
    {
        const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
            Handle(request, response);
        };
        m_server.Get(".*", handler);
        m_server.Post(".*", handler);
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }

    ~LoopbackServer()
    {
        Release();
        m_server.stop();
        m_thread.join();
    }

    bool IsBound() const { return m_port > 0; }
    std::string Host() const { return "127.0.0.1:" + std::to_string(m_port); }
    std::string Url(const std::string& path) const { return "http://" + Host() + path; }

    void Set(const std::string& path, const Route& route)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_routes[path] = route;
    }
    void Reply(const std::string& path, const std::string& body, int status = 200)
    {
        Route route;
        route.body = body;
        route.status = status;
        Set(path, route);
    }

    // Lets every held request, and those still to come, answer.
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_released = true;
        m_wake.notify_all();
    }

    // Blocks until the server has received `count` requests since the last
    // ClearRequests (a held one counts once it arrived).
    void WaitForRequests(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_wake.wait(lock, [&] { return m_requests.size() >= count; });
    }

    std::vector<Request> Requests()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_requests;
    }
    std::vector<std::string> Paths()
    {
        std::vector<std::string> paths;
        for (const Request& request : Requests()) paths.push_back(request.path);
        return paths;
    }
    void ClearRequests()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_requests.clear();
    }

private:
    void Handle(const httplib::Request& request, httplib::Response& response)
    {
        Route route;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            m_requests.push_back({request.method, request.path, request.body, request.headers});
            m_wake.notify_all();
            const auto found = m_routes.find(request.path);
            if (found == m_routes.end()) {
                response.status = 404;
                return;
            }
            route = found->second;
            if (route.hold) m_wake.wait(lock, [this] { return m_released; });
        }
        if (!route.location.empty()) {
            response.status = 302;
            response.set_header("Location", route.location);
            return;
        }
        response.status = route.status;
        response.set_content(route.body, route.contentType.c_str());
    }

    httplib::Server m_server;
    int m_port = -1;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_released = false;
    std::map<std::string, Route> m_routes;
    std::vector<Request> m_requests;
};

}  // namespace tavrin::fixture
