/*
 * Wraps a Tcl interpreter running Tk, so that widgets, variables, timers and images are C++
 * objects and callbacks are C++ callables. Requests go down through Interp::call as separate
 * words, and a Tcl failure there comes back as Error. In the other direction, static C procedures
 * find a stored callable, run it and hand its exceptions to one error handler, because an
 * exception must not unwind through Tcl's C frames. Other threads enter through Poster, whose
 * queue the event loop empties. Widgets, variables, images and commands use their interpreter when
 * they are destroyed, so they must go before it does.
 */
#include "tk/tk.h"
#include "tk/tk_native.h"

#include <tcl.h>
#include <tk.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

namespace corvalen::tk {

// ---------------------------------------------------------------------------------------------
// Errors

namespace {

// A local static is built on first use, so a handler can be installed even during static
// initialisation.
std::mutex& handler_mutex() {
    static std::mutex m;
    return m;
}

ErrorHandler& handler_slot() {
    static ErrorHandler h;
    return h;
}

void default_report(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "corvalen: unhandled error in a callback: %s\n", ex.what());
    } catch (...) {
        std::fprintf(stderr, "corvalen: unhandled error in a callback\n");
    }
}

}  // namespace

void set_error_handler(ErrorHandler handler) {
    std::lock_guard lock(handler_mutex());
    handler_slot() = std::move(handler);
}

void report_current_exception() noexcept {
    // Has an effect only while an exception is being handled; outside a catch block the pointer is
    // null and nothing is reported.
    const std::exception_ptr e = std::current_exception();
    if (!e) return;
    ErrorHandler h;
    {
        std::lock_guard lock(handler_mutex());
        // Copied under the lock and called after it is released, so a handler may itself call
        // set_error_handler without a deadlock.
        h = handler_slot();
    }
    try {
        if (h)
            h(e);
        else
            default_report(e);
    } catch (...) {
        // A failing handler must not take the event loop down with it.
        default_report(std::current_exception());
    }
}

// ---------------------------------------------------------------------------------------------
// Words and lists

Arg::Arg(double v) {
    // to_chars writes the shortest text that reads back as the same double, with a point in every
    // locale: 0.1 gives "0.1".
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    s_.assign(buf, r.ptr);
}

namespace {

// Holds one reference for a scope. A new Tcl object starts with a count of zero, so taking and
// dropping this reference is also what frees it, including when an exception leaves the scope.
struct ObjRef {
    Tcl_Obj* obj;
    explicit ObjRef(Tcl_Obj* o) : obj(o) { Tcl_IncrRefCount(obj); }
    ~ObjRef() { Tcl_DecrRefCount(obj); }
    ObjRef(const ObjRef&) = delete;
    ObjRef& operator=(const ObjRef&) = delete;
};

Tcl_Obj* new_string(std::string_view s) {
    return Tcl_NewStringObj(s.data(), static_cast<int>(s.size()));
}

// Returns a copy, because the characters belong to the object and go away or change with it.
std::string obj_string(Tcl_Obj* o) {
    int len = 0;
    const char* s = Tcl_GetStringFromObj(o, &len);
    return std::string(s, static_cast<std::size_t>(len));
}

std::string result_string(Tcl_Interp* in) { return obj_string(Tcl_GetObjResult(in)); }

}  // namespace

// Tcl does the quoting as it turns the list into text: the words "a b" and "c" give "{a b} c",
// which split_list takes apart again.
std::string list(std::initializer_list<Arg> words) {
    ObjRef l(Tcl_NewListObj(0, nullptr));
    for (const Arg& a : words) Tcl_ListObjAppendElement(nullptr, l.obj, new_string(a.str()));
    return obj_string(l.obj);
}

std::vector<std::string> split_list(std::string_view text) {
    ObjRef l(new_string(text));
    int n = 0;
    // Points into the list object's own storage, so the elements are copied out while l still
    // holds it.
    Tcl_Obj** items = nullptr;
    if (Tcl_ListObjGetElements(nullptr, l.obj, &n, &items) != TCL_OK)
        throw Error("not a Tcl list: " + std::string(text));
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) out.push_back(obj_string(items[i]));
    return out;
}

// ---------------------------------------------------------------------------------------------
// Commands

namespace {

using ArgsFn = std::function<std::string(const std::vector<std::string>&)>;

// The client data of a Tcl command. The callable is shared so that a running call can hold it
// after the holder is deleted.
struct CommandHolder {
    std::shared_ptr<ArgsFn> fn;
};

// A callable that throws still counts as success for Tcl: the error is reported, the result is
// emptied and the calling script goes on.
int command_proc(ClientData cd, Tcl_Interp* in, int objc, Tcl_Obj* const objv[]) {
    // Keep the callable alive even if it deletes its own command.
    std::shared_ptr<ArgsFn> fn = static_cast<CommandHolder*>(cd)->fn;
    try {
        std::vector<std::string> args;
        args.reserve(static_cast<std::size_t>(objc > 0 ? objc - 1 : 0));
        // objv[0] is the command's own name, so the callable gets the words after it.
        for (int i = 1; i < objc; ++i) args.push_back(obj_string(objv[i]));
        std::string r = (*fn)(args);
        Tcl_SetObjResult(in, new_string(r));
    } catch (...) {
        report_current_exception();
        Tcl_ResetResult(in);
    }
    return TCL_OK;
}

// Tcl calls this when the command is deleted, by name or along with its interpreter, so the holder
// needs no other owner.
void command_delete(ClientData cd) { delete static_cast<CommandHolder*>(cd); }

int to_int(const std::string& s) {
    int v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() ? v : 0;
}

}  // namespace

Command::Command(Command&& o) noexcept : interp_(o.interp_), name_(std::move(o.name_)) {
    // A null interpreter marks the moved-from object as empty, so its destructor does not delete
    // the command it gave away.
    o.interp_ = nullptr;
    o.name_.clear();
}

Command& Command::operator=(Command&& o) noexcept {
    if (this != &o) {
        // The command held so far is deleted before the new one is taken over; Interp::bind relies
        // on this when it replaces a binding.
        if (interp_) Tcl_DeleteCommand(interp_, name_.c_str());
        interp_ = o.interp_;
        name_ = std::move(o.name_);
        o.interp_ = nullptr;
        o.name_.clear();
    }
    return *this;
}

Command::~Command() {
    if (interp_) Tcl_DeleteCommand(interp_, name_.c_str());
}

Command Interp::command(std::function<std::string(const std::vector<std::string>&)> fn) {
    Command c;
    c.interp_ = interp_;
    // The fully qualified name can be called from any namespace, and the counter behind
    // unique_name keeps it from replacing an earlier command.
    c.name_ = "::corvalen::" + unique_name("cb");
    auto* holder = new CommandHolder{std::make_shared<ArgsFn>(std::move(fn))};
    Tcl_CreateObjCommand(interp_, c.name_.c_str(), command_proc, holder, command_delete);
    return c;
}

Command Interp::command(std::function<void()> fn) {
    // Drops the arguments and answers with an empty result, for callers that only need to be told.
    return command([f = std::move(fn)](const std::vector<std::string>&) -> std::string {
        f();
        return {};
    });
}

// ---------------------------------------------------------------------------------------------
// Posting to the UI thread

struct Poster::Queue {
    // Guards alive and items. The thread is set in the Interp constructor, before a Poster can be
    // handed out.
    std::mutex m;
    // Becomes false in the Interp destructor. A Poster shares the queue and may outlive the
    // interpreter; its posts then return false.
    bool alive = true;
    Tcl_ThreadId thread{};
    std::deque<std::function<void()>> items;
};

namespace {

struct PostedEvent {
    Tcl_Event header;  // first member: Tcl frees the block with ckfree
    // A plain pointer that keeps nothing alive: the Interp destructor removes these events before
    // it lets go of the queue.
    Poster::Queue* queue;
};

// Runs the oldest waiting item. There is one event for each item, so the items run in the order
// they were posted. Returning 1 tells Tcl that the event is finished and can be freed.
int posted_event_proc(Tcl_Event* ev, int /*flags*/) {
    auto* q = reinterpret_cast<PostedEvent*>(ev)->queue;
    std::function<void()> fn;
    {
        // The lock covers only the removal; fn runs without it, so it can post again without a
        // deadlock.
        std::lock_guard lock(q->m);
        if (q->items.empty()) return 1;
        fn = std::move(q->items.front());
        q->items.pop_front();
    }
    try {
        if (fn) fn();
    } catch (...) {
        report_current_exception();
    }
    return 1;
}

int posted_event_delete(Tcl_Event* ev, ClientData cd) {
    // The procedure is compared first, since only then is the event known to be a PostedEvent with
    // a queue field.
    return ev->proc == posted_event_proc &&
           reinterpret_cast<PostedEvent*>(ev)->queue == static_cast<Poster::Queue*>(cd);
}

}  // namespace

bool Poster::post(std::function<void()> fn) const {
    if (!q_) return false;
    // Held until the event is queued. The destructor needs the same lock to clear alive, so it
    // either comes first and the post is refused, or comes later and finds the event to delete.
    std::lock_guard lock(q_->m);
    if (!q_->alive) return false;
    q_->items.push_back(std::move(fn));
    auto* ev = reinterpret_cast<PostedEvent*>(ckalloc(sizeof(PostedEvent)));
    ev->header.proc = posted_event_proc;
    ev->header.nextPtr = nullptr;
    ev->queue = q_.get();
    Tcl_ThreadQueueEvent(q_->thread, &ev->header, TCL_QUEUE_TAIL);
    // Wakes the UI thread if it is blocked waiting for events; without this the item could wait
    // until something else happens.
    Tcl_ThreadAlert(q_->thread);
    return true;
}

Poster Interp::poster() const {
    Poster p;
    p.q_ = queue_;
    return p;
}

// ---------------------------------------------------------------------------------------------
// Timers

struct Interp::Timer {
    Interp* self;
    TimerId id;
    bool idle;
    // Used by after() only. An idle call has no token and is cancelled by its procedure and data
    // pointer instead.
    Tcl_TimerToken token = nullptr;
    std::function<void()> fn;
};

struct TimerAccess {
    static void fired(ClientData cd) {
        // The address stays valid while Tcl holds it, because the map owns each Timer through a
        // unique_ptr and cancel() withdraws it from Tcl before erasing it.
        auto* t = static_cast<Interp::Timer*>(cd);
        t->self->timer_fired(t->id);
    }
};

void Interp::timer_fired(TimerId id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    // The callable is moved out and the entry erased before the call. The callback can then start
    // or cancel timers freely, and cancelling its own id just returns false.
    std::function<void()> fn = std::move(it->second->fn);
    timers_.erase(it);
    try {
        if (fn) fn();
    } catch (...) {
        report_current_exception();
    }
}


TimerId Interp::after(int ms, std::function<void()> fn) {
    auto t = std::make_unique<Timer>(Timer{this, next_timer_++, false, nullptr, std::move(fn)});
    // A negative delay counts as zero. The callback still runs from the event loop, not from
    // inside this call.
    t->token = Tcl_CreateTimerHandler(ms < 0 ? 0 : ms, TimerAccess::fired, t.get());
    const TimerId id = t->id;
    timers_.emplace(id, std::move(t));
    return id;
}

TimerId Interp::after_idle(std::function<void()> fn) {
    auto t = std::make_unique<Timer>(Timer{this, next_timer_++, true, nullptr, std::move(fn)});
    Tcl_DoWhenIdle(TimerAccess::fired, t.get());
    const TimerId id = t->id;
    timers_.emplace(id, std::move(t));
    return id;
}

// False means that the timer has already fired, was cancelled before or never existed.
bool Interp::cancel(TimerId id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return false;
    if (it->second->idle)
        Tcl_CancelIdleCall(TimerAccess::fired, it->second.get());
    else
        Tcl_DeleteTimerHandler(it->second->token);
    timers_.erase(it);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Interpreter

Interp::Interp() {
    // Tcl_FindExecutable has to run before the first interpreter is created, and once is enough
    // for the process.
    static std::once_flag once;
    std::call_once(once, [] { Tcl_FindExecutable(nullptr); });
    interp_ = Tcl_CreateInterp();
    native::prepare_interp(interp_);
    // The main window's X class and name (WM_CLASS "corvalen", "Corvalen"), so the
    // desktop matches the window to its menu entry; Tk_Init reads them from argv.
    Tcl_SetVar2(interp_, "argv", nullptr, "-name corvalen -class Corvalen", TCL_GLOBAL_ONLY);
    // The number of words in argv above: two options with one value each.
    Tcl_SetVar2(interp_, "argc", nullptr, "4", TCL_GLOBAL_ONLY);
    const bool started = Tcl_Init(interp_) == TCL_OK && Tk_Init(interp_) == TCL_OK;
    native::toolkit_started();
    if (!started) {
        // The message lives in the interpreter, so it is copied before the interpreter is deleted.
        std::string msg = result_string(interp_);
        Tcl_DeleteInterp(interp_);
        interp_ = nullptr;
        throw Error("cannot start Tk: " + msg);
    }
    queue_ = std::make_shared<Poster::Queue>();
    queue_->thread = Tcl_GetCurrentThread();
    // Commands and variables are created under ::corvalen::, so the namespace must exist before
    // the first of them.
    call({"namespace", "eval", "::corvalen", ""});
    native::prepare_toolkit(*this);
    // Every Tk widget is made with the toolkit's default colours before its own options replace
    // them, and a colour that no widget holds any more is handed back to the display. So each
    // new widget would ask the X server for the defaults again, a synchronous round trip each;
    // holding them for the interpreter's life keeps them in Tk's colour cache.
    if (Tk_Window main = Tk_MainWindow(interp_)) {
        for (const char* colour : {"#d9d9d9", "#ececec", "#c3c3c3", "#b3b3b3", "#a3a3a3", "#000000",
                                   "#ffffff", "#b03060", "black", "white"}) {
            Tcl_Obj* o = new_string(colour);
            // This reference is kept along with the colour, because the destructor needs the same
            // object to release it. A colour that cannot be allocated is dropped without an error.
            Tcl_IncrRefCount(o);
            if (Tk_AllocColorFromObj(nullptr, main, o))
                kept_colours_.push_back(o);
            else
                Tcl_DecrRefCount(o);
        }
    }
    // Tcl-level background errors (from scripts we did not write) reach the same handler.
    bgerror_ = command([](const std::vector<std::string>& args) -> std::string {
        try {
            // Thrown only to be caught at once: report_current_exception needs an exception in
            // flight. Tcl passes the message as the first argument.
            throw Error(args.empty() ? std::string("Tcl error") : args[0]);
        } catch (...) {
            report_current_exception();
        }
        return {};
    });
    // The empty path means this interpreter itself.
    call({"interp", "bgerror", "", bgerror_.name()});
}

Interp::~Interp() {
    {
        // The queue is closed first, so no new event can arrive while the rest is taken down, and
        // items still waiting are dropped without being run.
        std::lock_guard lock(queue_->m);
        queue_->alive = false;
        queue_->items.clear();
    }
    // Events left behind would point at a queue that is about to be freed. Tcl searches the
    // calling thread's event queue, so the destructor has to run on the interpreter's own thread.
    Tcl_DeleteEvents(posted_event_delete, queue_.get());
    while (!timers_.empty()) cancel(timers_.begin()->first);
    while (!readers_.empty()) forget_readable(readers_.begin()->first);
    // These handles delete their Tcl commands, which needs a live interpreter; left to the member
    // destructors, they would do so after Tcl_DeleteInterp.
    bindings_.clear();
    bgerror_ = Command();
    // Releasing a colour needs the main window, so this comes before "." is destroyed.
    if (Tk_Window main = Tk_MainWindow(interp_))
        for (Tcl_Obj* o : kept_colours_) Tk_FreeColorFromObj(main, o);
    for (Tcl_Obj* o : kept_colours_) Tcl_DecrRefCount(o);
    kept_colours_.clear();
    // Evaluated directly instead of through call(), which throws on failure and must not do so in
    // a destructor.
    Tcl_Obj* words[2] = {new_string("destroy"), new_string(".")};
    for (Tcl_Obj* w : words) Tcl_IncrRefCount(w);
    Tcl_EvalObjv(interp_, 2, words, TCL_EVAL_GLOBAL);
    for (Tcl_Obj* w : words) Tcl_DecrRefCount(w);
    Tcl_DeleteInterp(interp_);
}

// Each word becomes its own Tcl object and the command is not parsed as a script, so spaces,
// brackets and dollar signs in a word reach the command unchanged. A command that evaluates one of
// its arguments, such as bind, still treats that one as a script.
std::string Interp::call(std::span<const Arg> words) {
    std::vector<Tcl_Obj*> objs;
    objs.reserve(words.size());
    for (const Arg& a : words) {
        Tcl_Obj* o = new_string(a.str());
        // The references keep the words alive while the command runs, whatever it does with them.
        Tcl_IncrRefCount(o);
        objs.push_back(o);
    }
    const int rc = Tcl_EvalObjv(interp_, static_cast<int>(objs.size()), objs.data(),
                                TCL_EVAL_GLOBAL);
    for (Tcl_Obj* o : objs) Tcl_DecrRefCount(o);
    std::string result = result_string(interp_);
    if (rc != TCL_OK) {
        // The first two words say which call failed: a failing "image delete x" gives "image
        // delete: " and then Tcl's message.
        std::string what = words.empty() ? std::string() : words[0].str();
        if (words.size() > 1) what += " " + words[1].str();
        throw Error(what + ": " + result);
    }
    return result;
}

std::string Interp::call(std::initializer_list<Arg> words) {
    return call(std::span<const Arg>(words.begin(), words.size()));
}

int Interp::call_int(std::initializer_list<Arg> words) {
    call(words);
    int v = 0;
    if (Tcl_GetIntFromObj(interp_, Tcl_GetObjResult(interp_), &v) != TCL_OK) {
        // Some results are numbers with a fraction; they are cut towards zero, so "12.7" gives 12.
        double d = 0;
        if (Tcl_GetDoubleFromObj(interp_, Tcl_GetObjResult(interp_), &d) != TCL_OK)
            throw Error("not a number: " + result_string(interp_));
        v = static_cast<int>(d);
    }
    return v;
}

double Interp::call_double(std::initializer_list<Arg> words) {
    call(words);
    double d = 0;
    if (Tcl_GetDoubleFromObj(interp_, Tcl_GetObjResult(interp_), &d) != TCL_OK)
        throw Error("not a number: " + result_string(interp_));
    return d;
}

std::string Interp::unique_name(std::string_view prefix) {
    // One counter serves all prefixes, so a number is not used twice within an interpreter.
    return std::string(prefix) + std::to_string(next_name_++);
}

void Interp::bind(const std::string& tag, const std::string& sequence,
                  std::function<void(const Event&)> fn) {
    Command c = command([f = std::move(fn)](const std::vector<std::string>& a) -> std::string {
        Event e;
        // The order is that of the %-fields in the script below, and the two must be changed
        // together. With fewer than ten words the event keeps its defaults.
        if (a.size() >= 10) {
            e.x = to_int(a[0]);
            e.y = to_int(a[1]);
            e.x_root = to_int(a[2]);
            e.y_root = to_int(a[3]);
            e.width = to_int(a[4]);
            e.height = to_int(a[5]);
            e.button = to_int(a[6]);
            e.delta = to_int(a[7]);
            e.widget = a[8];
            e.keysym = a[9];
        }
        f(e);
        return {};
    });
    // The script holds only our own command name and Tk's %-fields (which Tk quotes).
    call({"bind", tag, sequence, c.name() + " %x %y %X %Y %w %h %b %D %W %K"});
    // Stored once Tk has the new script. An earlier binding for the same pair loses its command
    // only now, when no script names it; if the bind call throws, c deletes the new command on the
    // way out.
    bindings_[{tag, sequence}] = std::move(c);
}

void Interp::unbind(const std::string& tag, const std::string& sequence) {
    auto it = bindings_.find({tag, sequence});
    if (it == bindings_.end()) return;
    try {
        call({"bind", tag, sequence, ""});
    } catch (const Error&) {
        // The widget is gone, and its bindings with it.
    }
    // Deletes the command behind the binding, after Tk has dropped the script that calls it.
    bindings_.erase(it);
}

void Interp::forget_tag(const std::string& tag) {
    // The keys are sorted by tag and then sequence, and the empty sequence sorts first, so this
    // finds the tag's first binding and the rest follow it.
    auto it = bindings_.lower_bound({tag, std::string()});
    while (it != bindings_.end() && it->first.first == tag) {
        try {
            call({"bind", tag, it->first.second, ""});
        } catch (const Error&) {
        }
        // erase returns the next entry, which keeps the walk valid while the map shrinks.
        it = bindings_.erase(it);
    }
}

void Interp::run() {
    // Cleared on entry, so a quit() made before run() does not end it. One made in a callback is
    // noticed when the current event is done; the loop also ends when the last main window is
    // gone.
    quit_ = false;
    while (!quit_ && Tk_GetNumMainWindows() > 0) Tcl_DoOneEvent(TCL_ALL_EVENTS);
}

void Interp::quit() { quit_ = true; }

// Returns whether an event was handled. Without wait it does not block and gives false when
// nothing is ready.
bool Interp::do_one_event(bool wait) {
    return Tcl_DoOneEvent(wait ? TCL_ALL_EVENTS : (TCL_ALL_EVENTS | TCL_DONT_WAIT)) != 0;
}

void Interp::update() { call({"update"}); }

void Interp::update_idletasks() { call({"update", "idletasks"}); }

// Handles events for at least ms milliseconds, and goes round once even for 0. The short sleep
// between rounds keeps the wait from using a whole processor core.
void Interp::pump(int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < deadline);
    update();
}

// ---------------------------------------------------------------------------------------------
// Variables

struct TraceHandle::State {
    // The variable's state, owned by Var. A TraceHandle refers to it weakly, so either of the two
    // may be destroyed first.
    Tcl_Interp* interp = nullptr;
    std::string name;
    struct Rec {
        State* st;
        std::uint64_t id;
        // Shared, so that proc can hold the callable while it runs, even if it removes its own
        // trace.
        std::shared_ptr<std::function<void()>> fn;
    };
    std::map<std::uint64_t, std::unique_ptr<Rec>> traces;
    // Ids start at 1, which leaves 0 for a handle without a trace.
    std::uint64_t next = 1;

    static char* proc(ClientData cd, Tcl_Interp*, const char*, const char*, int flags) {
        // No callback runs while the interpreter is being taken down. Returning null tells Tcl
        // that the write succeeded, also when the callback threw.
        if (flags & TCL_INTERP_DESTROYED) return nullptr;
        std::shared_ptr<std::function<void()>> fn = static_cast<Rec*>(cd)->fn;
        try {
            (*fn)();
        } catch (...) {
            report_current_exception();
        }
        return nullptr;
    }

    void untrace(std::uint64_t id) {
        auto it = traces.find(id);
        if (it == traces.end()) return;
        // Tcl finds the trace by the same flags, procedure and data pointer that on_write gave it.
        // It has to forget the pointer before the Rec is freed.
        Tcl_UntraceVar2(interp, name.c_str(), nullptr, TCL_TRACE_WRITES | TCL_GLOBAL_ONLY, proc,
                        it->second.get());
        traces.erase(it);
    }
};

TraceHandle::TraceHandle(TraceHandle&& o) noexcept : var_(std::move(o.var_)), id_(o.id_) {
    o.var_.reset();
    o.id_ = 0;
}

TraceHandle& TraceHandle::operator=(TraceHandle&& o) noexcept {
    if (this != &o) {
        // The trace held so far ends before the other one is taken over.
        remove();
        var_ = std::move(o.var_);
        id_ = o.id_;
        o.var_.reset();
        o.id_ = 0;
    }
    return *this;
}

TraceHandle::~TraceHandle() { remove(); }

void TraceHandle::remove() {
    // The lock fails when the Var is already gone, and its destructor has then removed the traces.
    // Calling remove() again does nothing.
    if (auto st = var_.lock()) st->untrace(id_);
    var_.reset();
    id_ = 0;
}

Var::Var(Interp& in, std::string_view initial) : st_(std::make_shared<TraceHandle::State>()) {
    st_->interp = in.raw();
    st_->name = "::corvalen::" + in.unique_name("var");
    set(initial);
}

Var::~Var() {
    while (!st_->traces.empty()) st_->untrace(st_->traces.begin()->first);
    Tcl_UnsetVar2(st_->interp, st_->name.c_str(), nullptr, TCL_GLOBAL_ONLY);
}

const std::string& Var::name() const { return st_->name; }

namespace {

// The object returned is borrowed from the variable; callers read it at once, before a write can
// replace it.
Tcl_Obj* get_var(const TraceHandle::State& st) {
    Tcl_Obj* o = Tcl_GetVar2Ex(st.interp, st.name.c_str(), nullptr,
                               TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
    if (!o) throw Error("cannot read " + st.name + ": " + result_string(st.interp));
    return o;
}

}  // namespace

std::string Var::get() const { return obj_string(get_var(*st_)); }

int Var::get_int() const {
    int v = 0;
    if (Tcl_GetIntFromObj(st_->interp, get_var(*st_), &v) != TCL_OK)
        throw Error(st_->name + ": " + result_string(st_->interp));
    return v;
}

bool Var::get_bool() const {
    int v = 0;
    // Accepts Tcl's boolean words as well as numbers, so "yes", "on" and "1" are all true.
    if (Tcl_GetBooleanFromObj(st_->interp, get_var(*st_), &v) != TCL_OK)
        throw Error(st_->name + ": " + result_string(st_->interp));
    return v != 0;
}

// Write traces run inside this call, so the on_write callbacks have finished by the time it
// returns.
void Var::set(std::string_view value) {
    if (!Tcl_SetVar2Ex(st_->interp, st_->name.c_str(), nullptr, new_string(value),
                       TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG))
        throw Error("cannot set " + st_->name + ": " + result_string(st_->interp));
}

bool Var::set_if_changed(std::string_view value) {
    // No error message is asked for: a variable that cannot be read is simply set below.
    Tcl_Obj* now = Tcl_GetVar2Ex(st_->interp, st_->name.c_str(), nullptr, TCL_GLOBAL_ONLY);
    if (now) {
        int n = 0;
        const char* text = Tcl_GetStringFromObj(now, &n);
        // Compared as text, so "1" and "1.0" count as different. An equal value returns before the
        // write, and no trace fires.
        if (std::string_view(text, static_cast<std::size_t>(n)) == value) return false;
    }
    set(value);
    return true;
}

void Var::set(int value) { set(std::string_view(std::to_string(value))); }
void Var::set(bool value) { set(std::string_view(value ? "1" : "0")); }
void Var::set(double value) { set(std::string_view(Arg(value).str())); }

TraceHandle Var::on_write(std::function<void()> fn) {
    const std::uint64_t id = st_->next++;
    // Allocated on its own because Tcl keeps its address; moving the unique_ptr into the map
    // leaves that address unchanged. If tracing fails, the record is freed as the error is thrown.
    auto rec = std::make_unique<TraceHandle::State::Rec>(TraceHandle::State::Rec{
        st_.get(), id, std::make_shared<std::function<void()>>(std::move(fn))});
    if (Tcl_TraceVar2(st_->interp, st_->name.c_str(), nullptr, TCL_TRACE_WRITES | TCL_GLOBAL_ONLY,
                      TraceHandle::State::proc, rec.get()) != TCL_OK)
        throw Error("cannot trace " + st_->name);
    st_->traces.emplace(id, std::move(rec));
    // The trace lasts as long as this handle: a caller that drops the return value ends it
    // immediately.
    TraceHandle h;
    h.var_ = st_;
    h.id_ = id;
    return h;
}

// ---------------------------------------------------------------------------------------------
// Photo images

Photo::Photo(Interp& in, int width, int height, std::span<const std::uint8_t> rgba) : in_(&in) {
    name_ = in.unique_name("corvalen_img");
    in.call({"image", "create", "photo", name_});
    put(width, height, rgba);
}

Photo::Photo(Photo&& o) noexcept
    : in_(o.in_), name_(std::move(o.name_)), width_(o.width_), height_(o.height_) {
    // A null interpreter marks an empty photo: release() then does nothing and put() throws.
    o.in_ = nullptr;
}

Photo& Photo::operator=(Photo&& o) noexcept {
    if (this != &o) {
        release();
        in_ = o.in_;
        name_ = std::move(o.name_);
        width_ = o.width_;
        height_ = o.height_;
        o.in_ = nullptr;
    }
    return *this;
}

Photo::~Photo() { release(); }

void Photo::release() {
    if (!in_) return;
    // A failed delete is ignored, since this also runs from the destructor.
    try {
        in_->call({"image", "delete", name_});
    } catch (const Error&) {
    }
    in_ = nullptr;
}

void Photo::put(int width, int height, std::span<const std::uint8_t> rgba) {
    if (!in_) throw Error("empty photo");
    // Four bytes for each pixel, multiplied as size_t so that the product does not overflow an
    // int. A 4 by 2 image needs 32 bytes; further bytes are not read.
    if (width < 1 || height < 1 ||
        rgba.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
        throw Error("photo pixels do not match the size");
    Tk_PhotoHandle h = Tk_FindPhoto(in_->raw(), name_.c_str());
    if (!h) throw Error("photo image vanished: " + name_);
    Tk_PhotoBlank(h);
    if (Tk_PhotoSetSize(in_->raw(), h, width, height) != TCL_OK)
        throw Error("cannot size photo: " + result_string(in_->raw()));
    Tk_PhotoImageBlock block;
    // Tk's field is not const, but the block is only read from, and its pixels are copied into the
    // image.
    block.pixelPtr = const_cast<unsigned char*>(rgba.data());
    block.width = width;
    block.height = height;
    // Rows follow each other without padding, and the offsets below give the order red, green,
    // blue, alpha.
    block.pitch = width * 4;
    block.pixelSize = 4;
    block.offset[0] = 0;
    block.offset[1] = 1;
    block.offset[2] = 2;
    block.offset[3] = 3;
    // COMPOSITE_SET overwrites the old pixels, alpha included, where the other rule would blend
    // the new ones over them.
    if (Tk_PhotoPutBlock(in_->raw(), h, &block, 0, 0, width, height, TK_PHOTO_COMPOSITE_SET) !=
        TCL_OK)
        throw Error("cannot fill photo: " + result_string(in_->raw()));
    // Recorded after everything succeeded, so a failed put() leaves the previous size in place.
    width_ = width;
    height_ = height;
}

// ---------------------------------------------------------------------------------------------
// Widgets

namespace {

std::vector<Arg> words_of(std::initializer_list<Arg> head, std::initializer_list<Arg> tail) {
    std::vector<Arg> v;
    v.reserve(head.size() + tail.size());
    v.insert(v.end(), head.begin(), head.end());
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
}

}  // namespace

Widget::Widget(Widget& parent, std::string_view type, std::initializer_list<Arg> options)
    : Widget(parent.interp(), parent.child_path(), type, options) {}

Widget::Widget(Widget& parent, std::string_view type, const std::vector<Arg>& options)
    : in_(&parent.interp()), path_(parent.child_path()) {
    // Tk creates a widget with its type as the command and its path as the first argument, as in
    // "button .w3 -text OK".
    std::vector<Arg> words{Arg(type), Arg(path_)};
    words.insert(words.end(), options.begin(), options.end());
    in_->call(words);
}

Widget::Widget(Interp& in, std::string path, std::string_view type,
               std::initializer_list<Arg> options)
    : in_(&in), path_(std::move(path)) {
    in_->call(words_of({Arg(type), Arg(path_)}, options));
}

Widget::Widget(Interp& in, std::string path, WrapTag)
    : in_(&in), path_(std::move(path)), owned_(false) {}

// Gives access to a widget that already exists: no creation command is run, and the destructor
// leaves the widget standing. It still removes the bindings kept under that path.
std::unique_ptr<Widget> Widget::wrap(Interp& in, std::string path) {
    return std::unique_ptr<Widget>(new Widget(in, std::move(path), WrapTag{}));
}

Widget::~Widget() {
    // Bindings first, so that the <Destroy> of a half-destroyed object calls nothing of it.
    in_->forget_tag(path_);
    if (owned_) {
        try {
            destroy();
        } catch (...) {
        }
    }
    // Cleared after the widget is destroyed, because its options may name these commands until
    // then.
    commands_.clear();
}

std::string Widget::child_path() {
    // The main window's path is already the separator: its children are named like ".w1", and a
    // child of that one like ".w1.w2".
    return (path_ == "." ? std::string(".") : path_ + ".") + in_->unique_name("w");
}

std::string Widget::call(std::initializer_list<Arg> words) {
    return in_->call(words_of({Arg(path_)}, words));
}

void Widget::configure(std::initializer_list<Arg> options) {
    in_->call(words_of({Arg(path_), Arg("configure")}, options));
}

std::string Widget::cget(std::string_view option) { return in_->call({path_, "cget", option}); }

void Widget::pack(std::initializer_list<Arg> options) {
    in_->call(words_of({"pack", Arg(path_)}, options));
}
void Widget::grid(std::initializer_list<Arg> options) {
    in_->call(words_of({"grid", Arg(path_)}, options));
}
void Widget::place(std::initializer_list<Arg> options) {
    in_->call(words_of({"place", Arg(path_)}, options));
}

int Widget::winfo(std::string_view what) { return in_->call_int({"winfo", what, path_}); }

// "winfo exists" answers 0 for an unknown path instead of failing, so this can be asked after the
// widget is gone.
bool Widget::exists() { return in_->call_int({"winfo", "exists", path_}) != 0; }

void Widget::bind(const std::string& sequence, std::function<void(const Event&)> fn) {
    in_->bind(path_, sequence, std::move(fn));
}

void Widget::bind(const std::string& sequence, std::function<void()> fn) {
    in_->bind(path_, sequence, [f = std::move(fn)](const Event&) { f(); });
}

void Widget::unbind(const std::string& sequence) { in_->unbind(path_, sequence); }

// Returns a name to use as an option value such as -command. The command lives until this object
// is destroyed; setting the option again adds another and keeps the earlier one.
std::string Widget::command(std::function<void()> fn) {
    commands_.push_back(in_->command(std::move(fn)));
    return commands_.back().name();
}

void Widget::destroy() {
    // Destroying a parent takes its children with it in Tk, so the widget may be gone before its
    // C++ object is.
    if (exists()) in_->call({"destroy", path_});
}

}  // namespace corvalen::tk
