// The thin Tk layer against a real Tk on a private Xvfb.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "tk/tk.h"
#include "tk_fixture.h"
#include "screen_grab.h"

namespace corvalen::tk {
namespace {

using TkTest = testing::TkFixture;

// The toolkit starts without reading a compose table, and the environment is the user's again
// once it has started: a value of their own comes back, an unset variable stays unset.
TEST_F(TkTest, StartingLeavesTheComposeFileVariableAsItWas) {
    // The pointer from getenv may go stale once setenv or unsetenv runs, so the text is copied
    // into saved. Afterwards before only tells whether the variable was set at all, which an empty
    // saved could not.
    const char* before = std::getenv("XCOMPOSEFILE");
    const std::string saved = before ? before : "";
    for (const char* value : {"/home/someone/.XCompose", static_cast<const char*>(nullptr)}) {
        if (value)
            setenv("XCOMPOSEFILE", value, 1);
        else
            unsetenv("XCOMPOSEFILE");
        { tk::Interp other; }
        // Read afresh in each round, after the inner interpreter has come and gone: the first
        // round expects the same path back, the second a null pointer.
        const char* now = std::getenv("XCOMPOSEFILE");
        if (value) {
            ASSERT_NE(now, nullptr);
            EXPECT_STREQ(now, value);
        } else {
            EXPECT_EQ(now, nullptr) << now;
        }
    }
    // The environment belongs to the whole process, so later tests would otherwise see what the
    // loop left.
    if (before)
        setenv("XCOMPOSEFILE", saved.c_str(), 1);
    else
        unsetenv("XCOMPOSEFILE");
}

TEST_F(TkTest, TextWithTclSpecialCharactersIsShownLiterally) {
    // Each text holds something Tcl would act on if the words were ever joined into a script and
    // evaluated: "[exit 3]" would end the test program, and a lone brace would upset the splitting
    // into words. The empty text checks that an empty word is passed on and not dropped.
    const std::vector<std::string> texts = {
        "[exit 3]", "$env(HOME)", "{unbalanced", "back\\slash\\n", "}[$x]{\\", "a;b \"q\"", ""};
    for (const std::string& t : texts) {
        // With padding, border and highlight at 0, the requested width is that of the text alone
        // and can be compared with the font's own measure.
        Widget label(
            *root_, "label",
            {"-text", t, "-font", "TkDefaultFont", "-padx", 0, "-bd", 0, "-highlightthickness", 0});
        label.pack();
        settle();
        EXPECT_EQ(label.cget("-text"), t);
        // The text drawn takes exactly the width of the literal text.
        if (!t.empty()) {
            EXPECT_EQ(label.winfo("reqwidth"),
                      in_->call_int({"font", "measure", "TkDefaultFont", t}))
                << t;
        }
        // The same text now goes through configure, a second way in besides creation. Doubling
        // makes new unbalanced forms, such as "{unbalanced{unbalanced".
        label.configure({"-text", t + t});
        EXPECT_EQ(label.cget("-text"), t + t);
    }
    // Variables and list building keep the words literal too.
    Var v(*in_, "[exit 4] $x");
    EXPECT_EQ(v.get(), "[exit 4] $x");
    // A round trip: list must quote "Open Sans" and "{[" so that split_list finds the same four
    // words, with the number 11 back as "11".
    EXPECT_EQ(split_list(list({"Open Sans", 11, "bold", "{["})),
              (std::vector<std::string>{"Open Sans", "11", "bold", "{["}));
    EXPECT_TRUE(errors_.empty());
}

TEST_F(TkTest, ReadableDescriptorWakesItsHandlerOnlyWhenDataArrives) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int calls = 0;
    // The handler must take the byte out of the pipe. Left there, it would keep the descriptor
    // readable and the handler would be called again, so the count of 1 below would not hold.
    in_->on_readable(fds[0], [&] {
        char buf[16];
        ASSERT_GT(read(fds[0], buf, sizeof buf), 0);
        ++calls;
    });
    // Runs whatever is already pending, without waiting, until nothing is left to handle.
    while (in_->do_one_event(false)) {
    }
    EXPECT_EQ(calls, 0) << "nothing to read, nothing called";
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    // Each round may wait and may handle some unrelated event first, hence several tries, with 50
    // as the limit.
    for (int i = 0; i < 50 && calls == 0; ++i) in_->do_one_event(true);
    EXPECT_EQ(calls, 1);
    // Forgotten, it is not called again.
    in_->forget_readable(fds[0]);
    // Nobody reads this byte, so the descriptor stays readable for the whole pump and a handler
    // still registered would be called.
    ASSERT_EQ(write(fds[1], "y", 1), 1);
    in_->pump(30);
    EXPECT_EQ(calls, 1);
    close(fds[0]);
    close(fds[1]);
}

TEST_F(TkTest, FailingCallThrowsWithTclMessage) {
    try {
        in_->call({"nosuchcommand", "x"});
        FAIL() << "no throw";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("nosuchcommand"), std::string::npos);
    }
    // A failing creation throws from the constructor, so no Widget object exists afterwards.
    EXPECT_THROW(Widget(*root_, "label", {"-nosuchoption", 1}), Error);
}

TEST_F(TkTest, BindingsReceiveEventFieldsAndReplaceEarlierOnes) {
    Widget f(*root_, "frame", {"-width", 100, "-height", 60, "-bg", "#123456"});
    f.pack();
    settle();
    std::vector<std::pair<int, int>> presses;
    int first = 0;
    f.bind("<Button-1>", [&] { ++first; });
    f.bind("<Button-1>", [&](const Event& e) {
        presses.emplace_back(e.x, e.y);
        EXPECT_EQ(e.widget, f.path());
        EXPECT_EQ(e.button, 1);
    });
    // Without a -when option Tk processes a generated event at once, so the checks below need no
    // pump in between.
    in_->call({"event", "generate", f.path(), "<Button-1>", "-x", 7, "-y", 9});
    in_->call({"event", "generate", f.path(), "<Button-1>", "-x", 70, "-y", 50});
    EXPECT_EQ(first, 0);
    EXPECT_EQ(presses, (std::vector<std::pair<int, int>>{{7, 9}, {70, 50}}));
    f.unbind("<Button-1>");
    in_->call({"event", "generate", f.path(), "<Button-1>", "-x", 1, "-y", 1});
    EXPECT_EQ(presses.size(), 2u);

    int configured = 0, w = 0;
    f.bind("<Configure>", [&](const Event& e) {
        ++configured;
        w = e.width;
    });
    // The frame has no children, so its requested width decides its size. The event arrives
    // through the loop, and there may be more than one, so the count is a lower bound and w keeps
    // the last width.
    f.configure({"-width", 140});
    settle();
    EXPECT_GE(configured, 1);
    EXPECT_EQ(w, 140);
}

TEST_F(TkTest, ExceptionsEscapingCallbacksGoToTheHandlerAndTheLoopGoesOn) {
    Widget b(*root_, "frame", {"-width", 20, "-height", 20});
    b.pack();
    settle();
    int after_throw = 0;
    b.bind("<Button-1>", [] { throw std::runtime_error("from binding"); });
    in_->call({"event", "generate", b.path(), "<Button-1>"});
    Widget button(*root_, "button", {"-text", "x"});
    button.configure(
        {"-command", button.command([] { throw std::runtime_error("from command"); })});
    // The command runs inside this call. Its exception must end up in errors_ and not come out
    // here, where it would end the test.
    button.call({"invoke"});
    in_->after(0, [] { throw std::logic_error("from timer"); });
    in_->after(1, [&] { ++after_throw; });
    in_->post([] { throw std::runtime_error("from post"); });
    Var v(*in_, "0");
    auto t = v.on_write([] { throw std::runtime_error("from trace"); });
    // The trace throws during this write, yet the value is stored and set returns normally.
    v.set(1);
    EXPECT_EQ(v.get_int(), 1);
    // A Tcl-level background error reaches the same handler.
    in_->call({"after", "0", "error {from script}"});
    settle();
    EXPECT_EQ(after_throw, 1);
    std::vector<std::string> expected = {"from binding", "from command", "from trace",
                                         "from timer",   "from post",    "from script"};
    // The order is left open. Six entries in all, with each of the six different messages found,
    // means each was reported exactly once.
    ASSERT_EQ(errors_.size(), expected.size());
    for (const auto& e : expected)
        EXPECT_NE(std::find(errors_.begin(), errors_.end(), e), errors_.end()) << e;
}

TEST_F(TkTest, CommandsReturnResultsAndTakeWords) {
    // The angle brackets make word borders visible: "a b" must arrive as one word, giving "<a b>"
    // and not "<a><b>".
    Command c = in_->command([](const std::vector<std::string>& a) {
        std::string r;
        for (const auto& s : a) r += "<" + s + ">";
        return r;
    });
    EXPECT_EQ(in_->call({c.name(), "a b", "[x]", "$y"}), "<a b><[x]><$y>");
    const std::string name = c.name();
    // Assigning an empty Command releases the old one, and the Tcl command goes with it. The name
    // was copied before, so it can still be tried.
    c = Command();
    EXPECT_THROW(in_->call({name}), Error);
}

TEST_F(TkTest, VariableTracesFireOnEveryWriteAndStopWhenRemoved) {
    Var v(*in_, "0");
    std::vector<std::string> seen;
    // The callback reads the variable itself, so what it records shows that the new value is in
    // place when the trace fires.
    TraceHandle t = v.on_write([&] { seen.push_back(v.get()); });
    v.set(true);
    v.set(7);
    v.set(std::string_view("yes"));
    in_->call({"set", v.name(), "off"});  // a write by Tcl (e.g. a checkbutton) too
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "7", "yes", "off"}));
    EXPECT_FALSE(v.get_bool());
    v.set(12);
    EXPECT_EQ(v.get_int(), 12);
    v.set(std::string_view("x"));
    EXPECT_THROW(v.get_int(), Error);
    t.remove();
    v.set(1);
    // Four writes were recorded above, then 12 and "x" made six; the write after remove adds
    // nothing.
    EXPECT_EQ(seen.size(), 6u);
    // A handle that outlives its variable is harmless.
    TraceHandle late;
    {
        Var w(*in_, "");
        late = w.on_write([] {});
    }
    late.remove();
}

TEST_F(TkTest, TimersRunOnceInTimeOrderAndCancelStopsThem) {
    std::vector<int> order;
    // Started with the longest delay first, so the order 1, 2, 3 can only come from the due times
    // and not from the order of creation.
    in_->after(60, [&] { order.push_back(3); });
    const TimerId cancelled = in_->after(40, [&] { order.push_back(99); });
    in_->after(30, [&] { order.push_back(2); });
    in_->after_idle([&] { order.push_back(1); });
    const TimerId idle_cancelled = in_->after_idle([&] { order.push_back(98); });
    EXPECT_TRUE(in_->cancel(cancelled));
    EXPECT_TRUE(in_->cancel(idle_cancelled));
    EXPECT_FALSE(in_->cancel(cancelled));
    in_->update_idletasks();  // idle callbacks only: the timers are not due yet
    EXPECT_EQ(order, (std::vector<int>{1}));
    in_->pump(120);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    // Pending timers die with the interpreter without running.
    in_->after(10, [&] { order.push_back(100); });
}

TEST_F(TkTest, PostedCallablesRunOnTheUiThreadInPostingOrder) {
    const auto ui = std::this_thread::get_id();
    constexpr int THREADS = 4, EACH = 500;
    // One vector for each posting thread. The callables run on the interface thread alone, so they
    // fill these without a lock.
    std::vector<std::vector<int>> got(THREADS);
    std::atomic<int> done{0};
    bool wrong_thread = false;
    Poster p = in_->poster();
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // t and p are captured by value: the loop changes t while the threads run, and each thread
        // posts through its own copy of the poster.
        threads.emplace_back([&, t, p] {
            for (int i = 0; i < EACH; ++i)
                p.post([&, t, i] {
                    if (std::this_thread::get_id() != ui) wrong_thread = true;
                    got[static_cast<std::size_t>(t)].push_back(i);
                    ++done;
                });
        });
    }
    // All threads are joined before any event is handled, so post must queue and return. If it
    // waited for the loop, this would hang.
    for (auto& th : threads) th.join();
    for (int i = 0; i < 200 && done < THREADS * EACH; ++i) in_->do_one_event(false);
    while (done < THREADS * EACH) in_->do_one_event(true);
    EXPECT_FALSE(wrong_thread);
    // Order is promised only within one thread's posts; those of different threads may interleave
    // freely.
    for (const auto& g : got) {
        ASSERT_EQ(g.size(), static_cast<std::size_t>(EACH));
        for (int i = 0; i < EACH; ++i) EXPECT_EQ(g[static_cast<std::size_t>(i)], i);
    }
    // A waiting loop wakes up for a post from another thread.
    bool woke = false;
    std::thread late([p, &woke] { p.post([&woke] { woke = true; }); });
    late.join();
    while (!woke) in_->do_one_event(true);
    // Posting once the interpreter is gone does nothing.
    p.post([] {});  // pending: dropped with the interpreter
    // The root wrapper refers to the interpreter, so it goes first, as in TearDown.
    root_.reset();
    in_.reset();
    EXPECT_FALSE(p.post([] {}));
    in_ = std::make_unique<Interp>();
    in_->pump(20);  // the dropped post does not run on a later interpreter
}

TEST_F(TkTest, PhotoShowsStraightAlphaPixelsAndIsDeletedWithItsOwner) {
    // 4 x 2: opaque red, opaque green, half-transparent white, transparent; second row blue.
    std::vector<std::uint8_t> px = {255, 0,   0, 255, 0,   255, 0, 255, 255, 255, 255,
                                    128, 9,   9, 9,   0,   0,   0, 255, 255, 0,   0,
                                    255, 255, 0, 0,   255, 255, 0, 0,   255, 255};
    std::string name;
    {
        // Four bytes a pixel, red, green, blue, alpha, row by row: 4 x 2 x 4 = 32 bytes.
        Photo ph(*in_, 4, 2, px);
        name = ph.name();
        EXPECT_EQ(in_->call_int({"image", "width", name}), 4);
        EXPECT_EQ(in_->call_int({"image", "height", name}), 2);
        Widget label(*root_, "label",
                     {"-image", name, "-bd", 0, "-padx", 0, "-pady", 0, "-highlightthickness", 0,
                      "-bg", "#000000"});
        label.pack();
        settle();
        const auto shot = test::grab(*in_, label.path());
        ASSERT_EQ(shot.width, 4);
        ASSERT_EQ(shot.height, 2);
        using Rgb = test::Pixels::Rgb;
        EXPECT_EQ(shot.at(0, 0), (Rgb{255, 0, 0}));
        EXPECT_EQ(shot.at(1, 0), (Rgb{0, 255, 0}));
        EXPECT_NEAR(shot.at(2, 0).r, 128, 2);  // white at half alpha over black
        // This pixel is 9, 9, 9 with alpha 0, so its colour must not show and the label's black
        // comes through.
        EXPECT_EQ(shot.at(3, 0), (Rgb{0, 0, 0}));
        EXPECT_EQ(shot.at(3, 1), (Rgb{0, 0, 255}));
        // Replaces the whole image, size included: 4 x 2 becomes 1 x 1 under the same name.
        ph.put(1, 1, std::vector<std::uint8_t>{1, 2, 3, 255});
        EXPECT_EQ(in_->call_int({"image", "width", name}), 1);
        Photo moved = std::move(ph);
        EXPECT_EQ(moved.name(), name);
        EXPECT_NE(in_->call({"image", "names"}).find(name), std::string::npos);
    }
    // Checked after the block, when the label that showed the image is gone as well as its owner.
    EXPECT_EQ(in_->call({"image", "names"}).find(name), std::string::npos);
}

TEST_F(TkTest, WidgetsDieWithTheirObjectsAndSkipTheirCallbacksWhileDying) {
    std::string path, child;
    int destroyed_calls = 0;
    {
        Widget frame(*root_, "frame");
        path = frame.path();
        std::unique_ptr<Widget> inner(new Widget(frame, "label", {"-text", "x"}));
        child = inner->path();
        // rfind with position 0 matches only at the start, so this tests for the parent's path as
        // a prefix.
        EXPECT_EQ(child.rfind(path + ".", 0), 0u);
        frame.bind("<Destroy>", [&] { ++destroyed_calls; });
        // The child's C++ object outlives its Tk widget (destroyed with the parent): harmless.
        frame.destroy();
        EXPECT_FALSE(inner->exists());
        EXPECT_EQ(destroyed_calls, 1);
    }
    {
        Widget frame(*root_, "frame");
        path = frame.path();
        frame.bind("<Destroy>", [&] { ++destroyed_calls; });
    }
    // Still 1 from the explicit destroy above: the second frame died through its destructor, which
    // does not run the binding.
    EXPECT_EQ(destroyed_calls, 1);
    EXPECT_EQ(in_->call_int({"winfo", "exists", path}), 0);
    // A wrapped widget is not destroyed with its object.
    { auto w = Widget::wrap(*in_, "."); }
    EXPECT_EQ(in_->call_int({"winfo", "exists", "."}), 1);
}

// A plain TEST without the fixture, since it needs neither a display nor a working interpreter.
TEST(TkNoDisplay, InterpreterWithoutDisplayThrows) {
    const char* d = std::getenv("DISPLAY");
    const std::string saved = d ? d : "";
    setenv("DISPLAY", ":65000", 1);  // nothing listens there
    EXPECT_THROW(Interp(), Error);
    if (d)
        setenv("DISPLAY", saved.c_str(), 1);
    else
        unsetenv("DISPLAY");
}

}  // namespace
}  // namespace corvalen::tk
