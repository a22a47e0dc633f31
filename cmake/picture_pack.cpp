// Draws the pictures the settings window shows at the common display scales (96, 120, 144
// and 192 dpi) and writes them as a C++ source: the pack of pictures the program starts with
// (gui/pictures.h). Each scale is drawn in a process of its own, on a private Xvfb, by the
// program's own code; without an X server the pack is empty and the program draws at start.
//
//   picture-pack OUTPUT.cpp
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/automation_testing.h"
#include "gui/setup_window.h"
#include "gui/widgets.h"
#include "platform/sim/sim_desktop.h"
#include "temp_files.h"
#include "tk/tk.h"
#include "display_scale.h"
#include "xvfb.h"

namespace {

namespace fs = std::filesystem;

// Four bytes a pixel and no row padding: read_dump sizes rgba as width * height * 4, so a 16 by 16
// picture holds 1024 bytes.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

// The settings window at `dpi`, as the program shows it; every shared picture it made is
// written to `dump` (key length, key, width, height, pixels).
void draw_at(int dpi, const fs::path& dump) {
    // Declared first so that it outlives the window and the interpreter below; the prompts and
    // settings files the window is given lie in it, apart from a user's own.
    const corvalen::test::TempDir tmp("picture-pack");
    fs::create_directories(tmp / "Corvalen");
    corvalen::testing::Xvfb xvfb(corvalen::testing::screen_for_dpi(dpi));
    auto sim = corvalen::platform::sim::install();
    sim->set_dpi(dpi);
    corvalen::automation::reset_dpi_scale_cache();

    corvalen::tk::Interp in;
    auto root = corvalen::tk::Widget::wrap(in, ".");
    corvalen::testing::show_at_dpi(in, dpi);
    corvalen::setup_window::Options options;
    options.prompts_file = tmp / "Corvalen" / "Promt.txt";
    options.settings_file = tmp / "Corvalen" / "settings.json";
    // Does nothing: no one is there during a build to answer a box.
    options.warning_box = [](const std::string&, const std::string&) {};
    auto win = std::make_unique<corvalen::setup_window::SetupWindow>(
        *root, [](const corvalen::setup_window::SessionParams&) {}, options);
    // The events have to run before the pictures are collected: one made after the loop below
    // would be missing from the dump.
    in.update();
    in.pump(300);

    std::ofstream out(dump, std::ios::binary);
    // Native byte order will do, as the reader is the parent process of the same program.
    auto put = [&out](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), sizeof v); };
    corvalen::widgets::for_each_shared_image(
        [&](const std::string& key, const corvalen::render::Image& img) {
            put(static_cast<std::uint32_t>(key.size()));
            out.write(key.data(), static_cast<std::streamsize>(key.size()));
            put(static_cast<std::uint32_t>(img.width()));
            put(static_cast<std::uint32_t>(img.height()));
            // No byte count goes before the pixels; read_dump works it out from the width and
            // height just written.
            out.write(reinterpret_cast<const char*>(img.rgba().data()),
                      static_cast<std::streamsize>(img.rgba().size()));
        });
    if (!out) throw std::runtime_error("cannot write " + dump.string());
    // The window was built on *root, so it goes first; the interpreter follows at the end of the
    // scope.
    win.reset();
    root.reset();
}

// Adds the records of one dump to those already gathered. A dump that ends inside a record throws,
// which main turns into exit code 1 before any source is written.
void read_dump(const fs::path& dump, std::map<std::string, Picture>& pictures) {
    std::ifstream in(dump, std::ios::binary);
    auto get = [&in] {
        std::uint32_t v = 0;
        in.read(reinterpret_cast<char*>(&v), sizeof v);
        return v;
    };
    // Looks for the end only between records, so an empty dump adds nothing and an end anywhere
    // else reaches the check below.
    while (in.peek() != std::char_traits<char>::eof()) {
        std::string key(get(), '\0');
        in.read(key.data(), static_cast<std::streamsize>(key.size()));
        Picture p;
        p.width = static_cast<int>(get());
        p.height = static_cast<int>(get());
        p.rgba.resize(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * 4);
        in.read(reinterpret_cast<char*>(p.rgba.data()),
                static_cast<std::streamsize>(p.rgba.size()));
        // A failed read leaves the stream failed, so this one test covers each read of the record.
        if (!in) throw std::runtime_error("cut short: " + dump.string());
        // The first picture under a key stays: one drawn at both 96 and 120 dpi is kept from the
        // 96 dpi dump.
        pictures.try_emplace(std::move(key), std::move(p));
    }
}

// Escapes quotes and backslashes only, so a"b becomes "a\"b"; other characters pass unchanged, and
// a key must therefore hold no line break.
std::string cpp_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// One pass fills two texts: the byte arrays go to src and the rows naming them to table, which is
// appended last because the arrays must be declared before it. The map's key order makes the
// output the same for the same pictures.
void write_source(const fs::path& path, const std::map<std::string, Picture>& pictures) {
    std::string src =
        "// Written by picture-pack when the program was built.\n"
        "#include \"gui/pictures.h\"\n";
    // C++ has no arrays of length zero, so without pictures neither the table nor the set_pack
    // call is written.
    if (!pictures.empty()) {
        src += "\nnamespace {\n\n";
        std::string table = "const corvalen::pictures::Packed pack[] = {\n";
        int n = 0;
        for (const auto& [key, p] : pictures) {
            // Goes in as the room available and comes back from compress2 as the bytes used; the
            // loop below stops at it, not at z.size().
            uLongf size = compressBound(static_cast<uLong>(p.rgba.size()));
            std::vector<Bytef> z(size);
            if (compress2(z.data(), &size, p.rgba.data(), static_cast<uLong>(p.rgba.size()), 9) !=
                Z_OK)
                throw std::runtime_error("cannot deflate " + key);
            // Gives p0, p1 and so on, since an identifier cannot begin with a digit.
            std::string name = std::to_string(n++);
            name.insert(0, 1, 'p');
            src.append("const std::uint8_t ").append(name).append("[] = {");
            for (uLongf i = 0; i < size; ++i) {
                if (i % 24 == 0) src += "\n   ";
                src += ' ';
                src += std::to_string(z[i]);
                src += ',';
            }
            src += "\n};\n";
            table.append("    {").append(cpp_string(key)).append(", ");
            table.append(std::to_string(p.width)).append(", ").append(std::to_string(p.height));
            table.append(", ").append(name).append("},\n");
        }
        src += "\n" + table + "};\n\n";
        // The comma expression calls set_pack while the program's static objects are initialized,
        // and gives the constant its value.
        src +=
            "[[maybe_unused]] const bool pack_set = (corvalen::pictures::set_pack(pack), true);\n";
        src += "\n}  // namespace\n";
    }
    const fs::path tmp = path.string() + ".new";
    // The unnamed stream is closed, and so flushed, when this statement ends, before the rename.
    std::ofstream(tmp) << src;
    fs::rename(tmp, path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: picture-pack OUTPUT.cpp\n");
        return 2;
    }
    const fs::path out = argv[1];
    std::map<std::string, Picture> pictures;
    try {
        for (int dpi : {96, 120, 144, 192}) {
            const fs::path dump = out.string() + "." + std::to_string(dpi);
            fs::remove(dump);
            // Text still buffered at the fork would be copied into the child and printed twice.
            std::fflush(nullptr);
            const pid_t pid = fork();
            if (pid == 0) {
                int rc = 0;
                try {
                    draw_at(dpi, dump);
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "picture-pack: at %d dpi: %s\n", dpi, e.what());
                    rc = 1;
                }
                std::fflush(nullptr);
                // Leaves without the exit handlers and static destructors inherited from the
                // parent, and keeps the child out of the parent's code below. It need not flush
                // stdio, hence the fflush before it.
                _exit(rc);
            }
            int status = 0;
            // The order matters: there is no child to wait for after a failed fork, and the exit
            // code means something only after a normal exit. A child ended by a signal counts as
            // failed too.
            if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
                WEXITSTATUS(status) != 0) {
                std::fprintf(stderr,
                             "picture-pack: no pictures at %d dpi; the program draws them at "
                             "start\n",
                             dpi);
                continue;
            }
            read_dump(dump, pictures);
            fs::remove(dump);
        }
        // Reached even when each scale failed: the source then holds no pack and the exit code is
        // still 0, so the build goes on.
        write_source(out, pictures);
        std::printf("picture-pack: %zu pictures\n", pictures.size());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "picture-pack: %s\n", e.what());
        return 1;
    }
}
