// A thin C++ layer over the Tcl/Tk C API: just what the program's windows need.
//
// Usage (UI thread only, except Poster):
//
//   tk::Interp in;                                 // Tcl + Tk initialised; throws tk::Error without a display
//   tk::Widget root = tk::Widget::wrap(in, ".");  // the main window (not owned)
//   tk::Widget label(root, "label", {"-text", text, "-bg", "#14161a"});
//   label.pack({"-fill", "x"});                    // == pack .w1 -fill x
//   label.configure({"-text", "[literal] $too"});  // words go through Tcl_EvalObjv, never parsed
//   in.call({"wm", "title", ".", title});          // any Tcl command as an argument list
//   label.bind("<Button-1>", [&](const tk::Event& e) { ... e.x ... });
//   std::string cmd = label.command([&] { ... });  // a Tcl command name to pass as -command
//   tk::Var v(in, "0");  auto t = v.on_write([&] { ... });   // write trace, removed with `t`
//   auto id = in.after(500, [&] { ... });  in.cancel(id);
//   tk::Poster p = in.poster();  std::thread([p] { p.post([] { ... }); });  // any thread
//   tk::Photo ph(in, w, h, rgba_bytes);            // straight-alpha RGBA; deleted with `ph`
//   in.update();  in.run();  in.quit();
//
// Words: a tk::Arg is a string, an integer or a double; each is one word, taken literally.
// Errors: a failing Tcl call throws tk::Error with Tcl's message. A C++ exception (or Tcl
// background error) escaping any callback goes to the one handler set with
// set_error_handler(); the event loop goes on.
// Lifetime: every Widget, Var, Photo, Command and TraceHandle must die before its Interp.
// A Widget owns its Tk widget (destroyed with the C++ object) and the callbacks it made.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct Tcl_Interp;
struct Tcl_Obj;

namespace corvalen::tk {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The one place exceptions escaping callbacks go. Default: print to stderr.
using ErrorHandler = std::function<void(std::exception_ptr)>;
void set_error_handler(ErrorHandler handler);
// Hand the exception currently being handled (inside a catch) to the handler.
void report_current_exception() noexcept;

// One word of a Tcl command.
class Arg {
public:
    Arg(std::string_view s) : s_(s) {}
    Arg(const char* s) : s_(s) {}
    Arg(const std::string& s) : s_(s) {}
    Arg(std::string&& s) : s_(std::move(s)) {}
    Arg(int v) : s_(std::to_string(v)) {}
    Arg(long v) : s_(std::to_string(v)) {}
    Arg(long long v) : s_(std::to_string(v)) {}
    Arg(unsigned v) : s_(std::to_string(v)) {}
    Arg(double v);
    const std::string& str() const { return s_; }

private:
    std::string s_;
};

// A properly quoted Tcl list of the words (e.g. a font: list({family, 11, "bold"})).
std::string list(std::initializer_list<Arg> words);
// Split a Tcl list into its elements; throws Error when it is not a list.
std::vector<std::string> split_list(std::string_view list);

// What a bound event reports (Tk's %-fields; 0 where the event has none).
struct Event {
    int x = 0, y = 0;            // %x %y: relative to the event's window
    int x_root = 0, y_root = 0;  // %X %Y
    int width = 0, height = 0;   // %w %h (Configure)
    int button = 0;              // %b
    int delta = 0;               // %D (MouseWheel)
    std::string widget;          // %W
    std::string keysym;          // %K
};

using TimerId = std::uint64_t;

// Posts callables to the UI thread from any thread; they run there in posting order.
// Copyable; posting after the Interp has gone does nothing (returns false).
class Poster {
public:
    bool post(std::function<void()> fn) const;
    struct Queue;

private:
    friend class Interp;
    std::shared_ptr<Queue> q_;
};

// A Tcl command calling a C++ callable; deleted with this object.
class Command {
public:
    Command() = default;
    Command(Command&& o) noexcept;
    Command& operator=(Command&& o) noexcept;
    ~Command();
    const std::string& name() const { return name_; }

private:
    friend class Interp;
    Tcl_Interp* interp_ = nullptr;
    std::string name_;
};

class Interp {
public:
    Interp();  // creates Tcl, loads Tk; throws Error (e.g. no display)
    ~Interp();
    Interp(const Interp&) = delete;
    Interp& operator=(const Interp&) = delete;

    Tcl_Interp* raw() const { return interp_; }

    // Runs one Tcl command given as words; returns its result. Throws Error.
    std::string call(std::initializer_list<Arg> words);
    std::string call(std::span<const Arg> words);
    int call_int(std::initializer_list<Arg> words);
    double call_double(std::initializer_list<Arg> words);

    // A Tcl command that calls fn with the words after its name; fn's return value becomes the
    // command's result.
    Command command(std::function<std::string(const std::vector<std::string>&)> fn);
    // The same for a callable without arguments (e.g. a -command option).
    Command command(std::function<void()> fn);

    // Binds sequence on tag (a widget path, class or "all") to fn, replacing an earlier binding
    // of that sequence on that tag. unbind() removes it; forget_tag() drops all our bindings on a tag.
    void bind(const std::string& tag, const std::string& sequence,
              std::function<void(const Event&)> fn);
    void unbind(const std::string& tag, const std::string& sequence);
    void forget_tag(const std::string& tag);

    // Timers: fn runs once on the UI thread after ms milliseconds (or when idle); cancel() before
    // that stops it (false when it already ran or was cancelled).
    TimerId after(int ms, std::function<void()> fn);
    TimerId after_idle(std::function<void()> fn);
    bool cancel(TimerId id);

    Poster poster() const;
    bool post(std::function<void()> fn) const { return poster().post(std::move(fn)); }

    // fn runs on the UI thread whenever the file descriptor fd has data to read (the Tcl
    // notifier watches it: no timer, no polling). One handler per fd; a later call replaces
    // it. forget_readable() stops watching. Where the notifier watches no descriptors
    // (Windows), on_readable throws Error.
    void on_readable(int fd, std::function<void()> fn);
    void forget_readable(int fd);

    // Event loop. run(): until quit() is called or the main window is gone.
    void run();
    void quit();
    bool do_one_event(bool wait);  // true when an event was handled
    void update();  // like Tcl's `update`: all pending events, idle tasks, X round trip
    void update_idletasks();
    void pump(int ms);  // handle events for about ms milliseconds (waits for X replies)

    // Unique names for our widgets, variables and images.
    std::string unique_name(std::string_view prefix);


private:
    struct Timer;
    friend struct TimerAccess;
    void timer_fired(TimerId id);
    Tcl_Interp* interp_ = nullptr;
    std::shared_ptr<Poster::Queue> queue_;
    std::map<std::pair<std::string, std::string>, Command> bindings_;
    std::map<TimerId, std::unique_ptr<Timer>> timers_;
    struct Reader;
    friend struct ReaderAccess;
    std::map<int, std::unique_ptr<Reader>> readers_;
    TimerId next_timer_ = 1;
    std::uint64_t next_name_ = 1;
    bool quit_ = false;
    Command bgerror_;
    std::vector<Tcl_Obj*> kept_colours_;  // Tk's default colours, held (see the constructor)
};

// A global Tcl variable with a unique name (usable as -variable / -textvariable).
class Var;
class TraceHandle {
public:
    TraceHandle() = default;
    TraceHandle(TraceHandle&&) noexcept;
    TraceHandle& operator=(TraceHandle&&) noexcept;
    ~TraceHandle();
    void remove();
    struct State;

private:
    friend class Var;
    std::weak_ptr<State> var_;
    std::uint64_t id_ = 0;
};

class Var {
public:
    Var(Interp& in, std::string_view initial = "");
    ~Var();
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;

    const std::string& name() const;
    std::string get() const;
    int get_int() const;    // throws Error when the value is not an integer
    bool get_bool() const;  // Tcl booleans (1/0, true/false, yes/no, on/off)
    void set(std::string_view value);
    void set(int value);
    void set(bool value);
    void set(double value);
    // Writes only when the text differs (no write traces, no redraw of the widgets showing it
    // otherwise); returns whether it wrote.
    bool set_if_changed(std::string_view value);
    // fn runs after every write (synchronously, inside the write).
    [[nodiscard]] TraceHandle on_write(std::function<void()> fn);

private:
    std::shared_ptr<TraceHandle::State> st_;
};

// A Tk photo image holding straight-alpha RGBA pixels; `image delete`d with this object.
class Photo {
public:
    Photo() = default;
    Photo(Interp& in, int width, int height, std::span<const std::uint8_t> rgba);
    Photo(Photo&& o) noexcept;
    Photo& operator=(Photo&& o) noexcept;
    ~Photo();
    explicit operator bool() const { return in_ != nullptr; }
    const std::string& name() const { return name_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // Replace the pixels (and size).
    void put(int width, int height, std::span<const std::uint8_t> rgba);

private:
    void release();
    Interp* in_ = nullptr;
    std::string name_;
    int width_ = 0, height_ = 0;
};

// A Tk widget. Made by its C++ object and destroyed with it (unless wrapped).
class Widget {
public:
    // Creates a Tk widget of the given command ("frame", "label", "canvas", "toplevel"...) as a
    // child of parent, with the options given.
    Widget(Widget& parent, std::string_view type, std::initializer_list<Arg> options = {});
    Widget(Widget& parent, std::string_view type, const std::vector<Arg>& options);
    Widget(Interp& in, std::string path, std::string_view type, std::initializer_list<Arg> options);
    // A Widget for an existing path that is not destroyed with the object (e.g. ".").
    static std::unique_ptr<Widget> wrap(Interp& in, std::string path);
    virtual ~Widget();
    Widget(const Widget&) = delete;
    Widget& operator=(const Widget&) = delete;

    Interp& interp() const { return *in_; }
    const std::string& path() const { return path_; }
    std::string child_path();  // a fresh path for a child of this widget

    // `path word...`: the widget's own command.
    std::string call(std::initializer_list<Arg> words);
    void configure(std::initializer_list<Arg> options);
    std::string cget(std::string_view option);
    void pack(std::initializer_list<Arg> options = {});
    void grid(std::initializer_list<Arg> options = {});
    void place(std::initializer_list<Arg> options = {});
    // `winfo what path` as an integer (width, height, reqwidth, rootx, ismapped...).
    int winfo(std::string_view what);
    bool exists();

    void bind(const std::string& sequence, std::function<void(const Event&)> fn);
    void bind(const std::string& sequence, std::function<void()> fn);
    void unbind(const std::string& sequence);
    // A Tcl command living as long as this widget; pass its name as -command.
    std::string command(std::function<void()> fn);
    void destroy();  // destroys the Tk widget now

protected:
    struct WrapTag {};
    Widget(Interp& in, std::string path, WrapTag);

private:
    Interp* in_;
    std::string path_;
    bool owned_ = true;
    std::vector<Command> commands_;
};

}  // namespace corvalen::tk
