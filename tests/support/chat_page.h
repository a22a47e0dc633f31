// A chat page in Debian's Chromium, the closest real client to the desktop chat
// application: a message list above a contenteditable message box along the bottom
// (the desktop client's composer band), which shows what is typed into it, a
// placeholder while it is empty, and empties when Enter sends its text (Shift+Enter
// would not). A small HTTP server on 127.0.0.1 records what the page sends back:
// every Tab, Enter and Escape with its modifiers, and the box's text at each send.
// Chromium runs as an app window titled "Chat - Discord" on the test's own display,
// with a fresh profile.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop.h"
#include "xvfb.h"

namespace corvalen::testing {

inline bool chromium_available() { return std::filesystem::exists("/usr/bin/chromium"); }

// Two threads share an object: the server thread handles one connection at a time and records what
// the page posts, and the test's thread reads those records through the getters. Both sides take
// mutex_, and the getters return copies, so a caller can go through a result while the server adds
// more.
class ChatPage {
public:
    // Must stay equal to the title element in PAGE, since window_on compares whole titles.
    static constexpr const char* TITLE = "Chat - Discord";

    // Starts the server and Chromium on x's display; profile_dir must be empty.
    ChatPage(Xvfb& x, const std::filesystem::path& profile_dir) {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        if (listen_ < 0) throw std::runtime_error("socket failed");
        const int one = 1;
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free port, so several pages can be served at once;
        // getsockname below reads back the one chosen.
        addr.sin_port = 0;
        if (bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(listen_, 64) != 0)
            throw std::runtime_error("bind/listen failed");
        socklen_t len = sizeof addr;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started once the socket listens, so Chromium's first request finds a server. The
        // constructor's body runs after all members are initialised, including the mutex and lists
        // declared after server_.
        server_ = std::thread([this] { serve(); });

        std::vector<std::string> argv = {"chromium",
                                         "--app=http://127.0.0.1:" + std::to_string(port_) + "/",
                                         "--user-data-dir=" + profile_dir.string(),
                                         "--ozone-platform=x11",
                                         "--no-first-run",
                                         "--no-default-browser-check",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--disable-gpu",
                                         "--password-store=basic",
                                         "--window-position=0,0",
                                         "--window-size=1200,800"};
        // Chromium refuses to start as root while its sandbox is on.
        if (geteuid() == 0) argv.push_back("--no-sandbox");
        pid_ = x.spawn(argv);
    }
    ~ChatPage() {
        // The order matters: the flag ends the loop in serve(), the join waits for it, and only
        // then is the socket closed. Closing first would leave the thread polling a descriptor
        // that is closed or already reused. An idle server notices the flag within about 100 ms;
        // one still reading a request can take up to its 10 second limit.
        stop_ = true;
        if (server_.joinable()) server_.join();
        if (listen_ >= 0) close(listen_);
    }
    // The server thread holds this object's address and the destructor closes listen_, so a copy
    // would share both. Declaring these also leaves the class without a move.
    ChatPage(const ChatPage&) = delete;
    ChatPage& operator=(const ChatPage&) = delete;

    // The page has loaded and focused its box this many times.
    int ready() {
        std::lock_guard lock(mutex_);
        return ready_;
    }
    // The box has had the keyboard focus of a focused window this many times.
    int focused() {
        // Wait for this to rise above an earlier value rather than for an exact count: the
        // window's and the box's focus listeners both call focused(), so gaining focus once can be
        // posted more than once.
        std::lock_guard lock(mutex_);
        return focused_;
    }
    // Texts sent with Enter, in order.
    std::vector<std::string> sent() {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    // Named keys as the page saw them: "Enter", "Tab shift", ...
    std::vector<std::string> keys() {
        // Modifiers follow the key in the fixed order shift, ctrl, alt, so Enter with Ctrl and
        // Shift reads "Enter shift ctrl".
        std::lock_guard lock(mutex_);
        return keys_;
    }
    pid_t pid() const { return pid_; }

    // The page's window as the desktop lists it, waited for up to `seconds`;
    // nothing when it never shows.
    static std::optional<platform::WindowInfo> window_on(platform::Desktop& desktop,
                                                         double seconds = 60) {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration<double>(seconds);
        for (;;) {
            for (const auto& w : desktop.list_windows())
                if (w.title == TITLE) return w;
            // Tested after the listing, so even a wait of 0 seconds looks at the windows once.
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    // The script cancels the default action of the keys it reports, so Tab does not leave the box
    // and Shift+Enter adds no line. A plain Enter posts /key, then /sent with the text, and only
    // then empties the box. Each post waits for the reply to the one before it, and a failed post
    // is swallowed so that later ones still go out.
    static constexpr const char* PAGE = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Chat - Discord</title>
<style>
html, body { margin: 0; height: 100%; overflow: hidden; background: #313338; color: #dbdee1; }
#log { position: absolute; left: 320px; right: 20px; bottom: 110px; font: 14px sans-serif; }
#box { position: absolute; left: 320px; right: 20px; bottom: 20px; height: 50px;
       box-sizing: border-box; padding: 14px 12px; overflow: hidden; background: #383a40;
       white-space: pre-wrap; word-break: break-all; font: 16px monospace; outline: none; }
#box:empty::before { content: 'Message #general'; color: #6d6f78; }
</style></head>
<body><div id="log"></div><div id="box" contenteditable="true"></div>
<script>
const box = document.getElementById('box');
// Posts go one after another, so the server sees them in the page's order.
let chain = Promise.resolve();
function post(path, body) {
  chain = chain.then(() => fetch(path, {method: 'POST', body: body}).catch(() => {}));
}
box.addEventListener('keydown', e => {
  if (e.key !== 'Enter' && e.key !== 'Tab' && e.key !== 'Escape') return;
  e.preventDefault();
  post('/key', e.key + (e.shiftKey ? ' shift' : '') + (e.ctrlKey ? ' ctrl' : '') + (e.altKey ? ' alt' : ''));
  if (e.key === 'Enter' && !e.shiftKey) {
    post('/sent', box.textContent);
    const line = document.createElement('div');
    line.textContent = box.textContent;
    document.getElementById('log').appendChild(line);
    box.textContent = '';
  }
});
// Told whenever the box holds the keyboard focus of a focused window.
function focused() { if (document.hasFocus() && document.activeElement === box) post('/focus', ''); }
function ready() { box.focus(); post('/ready', ''); focused(); }
if (document.readyState === 'complete') ready(); else window.addEventListener('load', ready);
window.addEventListener('focus', () => { box.focus(); focused(); });
box.addEventListener('focus', focused);
</script></body></html>)";

    void serve() {
        while (!stop_) {
            // The 100 ms limit is what lets the loop look at stop_ when nobody connects.
            pollfd p{listen_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            const int fd = accept(listen_, nullptr, nullptr);
            if (fd < 0) continue;
            handle(fd);
            close(fd);
        }
    }

    void handle(int fd) {
        std::string data;
        char buf[65536];
        std::size_t header_end = std::string::npos;
        std::size_t need = 0;
        // One limit for the whole request, so a client that connects and stays silent cannot hold
        // the only server thread for longer.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            data.append(buf, static_cast<std::size_t>(n));
            if (header_end == std::string::npos) {
                // Searched from the start of everything received, so a blank line split between
                // two reads is still found.
                header_end = data.find("\r\n\r\n");
                if (header_end == std::string::npos) continue;
                const std::string head = data.substr(0, header_end);
                std::string lower;
                // Header names may come in any case. Lowering changes no lengths, so a position
                // found in the lowered copy is valid in head too.
                for (char c : head)
                    lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
                const auto cl = lower.find("content-length:");
                // 15 is the length of "content-length:"; stoul skips the space after it. Without
                // this header, as in a GET, need stays 0.
                if (cl != std::string::npos) need = std::stoul(head.substr(cl + 15));
            }
            // The 4 is the blank line's "\r\n\r\n". With the header ending at 200 and the body
            // "Tab shift" of 9 bytes, the request is complete at 213 bytes.
            if (data.size() >= header_end + 4 + need) break;
        }
        // The headers never arrived in full: nothing is recorded and the connection closes without
        // a reply.
        if (header_end == std::string::npos) return;
        const std::string line = data.substr(0, data.find("\r\n"));
        const std::string body = data.substr(header_end + 4, need);
        std::string reply_type = "text/plain";
        std::string reply = "ok";
        int status = 200;
        // The space after the path makes the match exact: "GET /favicon.ico" does not begin with
        // "GET / " and gets the 404.
        if (line.rfind("GET / ", 0) == 0) {
            reply_type = "text/html; charset=utf-8";
            reply = PAGE;
        } else if (line.rfind("POST /ready ", 0) == 0) {
            std::lock_guard lock(mutex_);
            ++ready_;
        } else if (line.rfind("POST /focus ", 0) == 0) {
            std::lock_guard lock(mutex_);
            ++focused_;
        } else if (line.rfind("POST /sent ", 0) == 0) {
            // Recorded before the reply goes out. The page holds its next post until that reply,
            // so the lists keep the order in which things happened in the page.
            std::lock_guard lock(mutex_);
            sent_.push_back(body);
        } else if (line.rfind("POST /key ", 0) == 0) {
            std::lock_guard lock(mutex_);
            keys_.push_back(body);
        } else {
            status = 404;
            reply = "not found";
        }
        // The length counts bytes, as HTTP requires. "Connection: close" tells the browser to open
        // a new connection for its next request, since serve() closes this one after a single
        // reply.
        const std::string out = "HTTP/1.1 " + std::to_string(status) +
                                (status == 200 ? " OK" : " Not Found") +
                                "\r\nContent-Type: " + reply_type +
                                "\r\nContent-Length: " + std::to_string(reply.size()) +
                                "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + reply;
        std::size_t off = 0;
        while (off < out.size()) {
            // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection
            // closed by the browser into an error return; the default SIGPIPE would end the whole
            // test program.
            const ssize_t n = send(fd, out.data() + off, out.size() - off, MSG_NOSIGNAL);
            if (n <= 0) break;
            off += static_cast<std::size_t>(n);
        }
    }

    int listen_ = -1;
    int port_ = 0;
    // Atomic because the destructor sets it while the server thread reads it without the mutex.
    std::atomic<bool> stop_{false};
    std::thread server_;
    // Guards the two counters and two lists below.
    std::mutex mutex_;
    int ready_ = 0;
    int focused_ = 0;
    std::vector<std::string> sent_;
    std::vector<std::string> keys_;
    pid_t pid_ = -1;
};

}  // namespace corvalen::testing
