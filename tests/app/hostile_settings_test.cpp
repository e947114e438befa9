// The real program started on broken settings and systems files: each ends start-up with an
// error naming the file, a non-zero status and no log, never with a crash or a silent default.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "test_support.h"

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::ChildProcess;
using test_support::TempDir;

namespace {

// A value the JSON library cannot hold stands in the object as this text and is swapped for the
// raw token when the file is written.
const std::string RAW = "@raw@";

// One way to break one of the two files. The test looks at folder first, then write_contents()
// uses contents if set, and otherwise applies change and raw_token to the shipped text. The
// helpers below fill in the fields for one way and leave the others empty.
struct BrokenFile {
    const char* name;
    const char* file;                       // "settings.json" or "systems.json"
    std::function<void(json&)> change;      // applied to the shipped file, when set
    std::string raw_token;                  // replaces the RAW marker, when set
    std::function<std::string()> contents;  // the whole file instead, when set
    bool folder;                            // a folder of that name instead of a file
};

// The shipped file changed, and the RAW marker (if the change wrote one) replaced by a token.
BrokenFile edited(const char* name, const char* file, std::function<void(json&)> change,
                  std::string raw_token = "") {
    // The empty contents function tests as false, which sends write_contents() on to the edit.
    return {name, file, std::move(change), std::move(raw_token), {}, false};
}
BrokenFile whole(const char* name, const char* file, std::function<std::string()> contents) {
    return {name, file, {}, "", std::move(contents), false};
}
BrokenFile folder(const char* name, const char* file) {
    return {name, file, {}, "", {}, true};
}

// Has to stay in the namespace of BrokenFile for GoogleTest to find it; failures then show the
// case's name instead of the struct's bytes.
void PrintTo(const BrokenFile& c, std::ostream* out) {
    *out << c.name;
}

// Reads the copy in the build folder, so an edited case differs from a working file by its one
// fault.
std::string shipped(const char* file) {
    return test_support::read_file(test_support::BUILD_DIR / "assets" / file);
}

std::string write_contents(const BrokenFile& c) {
    if (c.contents) return c.contents();
    json value = json::parse(shipped(c.file));
    if (c.change) c.change(value);
    // The marker comes out of dump() as an ordinary quoted string. The raw bytes could not go
    // through the object, since dump() throws on text that is not valid UTF-8.
    std::string text = value.dump(2);
    if (!c.raw_token.empty()) {
        // Searches with the quotes and replaces them too: the seven characters of the quoted
        // marker become, say, 1e400, a bare number. A token that should be a string brings its own
        // quotes.
        auto at = text.find("\"" + RAW + "\"");
        // A case that forgot to write the marker would otherwise test the shipped file unbroken.
        if (at == std::string::npos) throw std::logic_error("no marker in the case");
        text.replace(at, RAW.size() + 2, c.raw_token);
    }
    return text;
}

// Makes little-endian UTF-16: the byte order mark FF FE, then a zero byte after each character, so
// "{" becomes 7B 00. This holds for ASCII input; other characters would need real conversion.
std::string utf16(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

// Needs no program fixture, because the program runs as a separate process and is judged by its
// exit status, its stderr and its log file.
class HostileSettingsFiles : public ::testing::TestWithParam<BrokenFile> {};

TEST_P(HostileSettingsFiles, StopStartUpWithAnErrorNamingTheFile) {
    const BrokenFile& c = GetParam();
    TempDir root;
    const fs::path program = root / "app/tilvane";
    const fs::path work = root / "work";
    fs::create_directories(work);
    fs::create_directories(program.parent_path() / "assets");
    // The link gives the program a folder of its own, whose assets can be broken without touching
    // the build folder.
    fs::create_symlink(test_support::BUILD_DIR / "tilvane", program);
    // Both files start out good and one is then replaced, so the fault lies in the file the error
    // has to name.
    for (const char* file : {"settings.json", "systems.json"})
        test_support::write_file(program.parent_path() / "assets" / file, shipped(file));
    const fs::path broken = program.parent_path() / "assets" / c.file;
    if (c.folder) {
        // The file has to go first, since a folder cannot be created under a name a file holds.
        // The folder inside keeps the new one from being empty.
        fs::remove(broken);
        fs::create_directories(broken / "inside");
    } else {
        test_support::write_file(broken, write_contents(c));
    }
    // A log planted in the working folder. A run that opened its log for writing or added a line
    // would change this text, which is compared at the end.
    test_support::write_file(work / "Tilvane.log", "previous run\n");

    // The dummy video driver lets the program start on a machine without a display.
    ChildProcess child(test_support::program_command(program), work,
                       {{"SDL_VIDEODRIVER", "dummy"}});
    auto status = child.wait(30);
    // An empty status means the time ran out, so the test stops here instead of reading a value
    // that is not there.
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_GT(*status, 0) << "a negative status is a signal, zero a start";
    const std::string error = test_support::read_file(work / "stderr.txt");
    EXPECT_NE(error.find(c.file), std::string::npos) << error;
    EXPECT_EQ(test_support::read_file(work / "Tilvane.log"), "previous run\n");
}

// Returns a reference into the document, so an assignment through it changes the text that is
// later dumped.
json& key_mapping(json& s) {
    return s["keyMapping"];
}

// The number cases sit at type limits. 4294967296 is 2^32 and would become button 0 if cut to 32
// bits, as would -9223372036854775808, the lowest 64-bit value; 18446744073709551616 is 2^64, one
// more than an unsigned 64-bit integer holds. 1e400 exceeds the largest double, about 1.8e308. The
// hundred thousand nested brackets are well-formed JSON, so that case tests depth and the wrong
// type rather than syntax.
INSTANTIATE_TEST_SUITE_P(
    Table, HostileSettingsFiles,
    ::testing::Values(
        whole("empty", "settings.json", [] { return std::string(); }),
        whole("prose", "settings.json", [] { return std::string("os = knulli\n"); }),
        whole("cut_short", "settings.json",
              [] {
                  // Half of the text leaves the outermost brace open, so the JSON is incomplete
                  // wherever the cut falls.
                  std::string text = shipped("settings.json");
                  return text.substr(0, text.size() / 2);
              }),
        whole("json_null", "settings.json", [] { return std::string("null"); }),
        whole("nul_byte_inside", "settings.json",
              [] {
                  static const char text[] = "{\"os\": \"stock\"\0, \"x\": 1}";
                  // The length is given because a string built from the bare pointer would end at
                  // the inner zero byte. Subtracting 1 drops the literal's own terminator.
                  return std::string(text, sizeof text - 1);
              }),
        whole("utf16_with_bom", "settings.json", [] { return utf16(shipped("settings.json")); }),
        edited(
            "latin1_text_in_a_value", "settings.json", [](json& s) { s["os"] = RAW; },
            "\"kn\xFClli\""),
        edited(
            "overlong_utf8_slash", "settings.json",
            [](json& s) { s["scrapper"]["SCRAPER_API_SOFTNAME"] = RAW; },
            "\"a\xC0\xAF"
            "b\""),
        edited(
            "number_beyond_double", "settings.json",
            [](json& s) { key_mapping(s)["CONTROLLER_BUTTON_A"] = RAW; }, "1e400"),
        edited(
            "button_beyond_int", "settings.json",
            [](json& s) { key_mapping(s)["CONTROLLER_BUTTON_B"] = RAW; }, "4294967296"),
        edited(
            "button_beyond_64_bits", "settings.json",
            [](json& s) { key_mapping(s)["CONTROLLER_BUTTON_X"] = RAW; }, "18446744073709551616"),
        edited(
            "button_far_below_int", "settings.json",
            [](json& s) { key_mapping(s)["CONTROLLER_BUTTON_Y"] = RAW; }, "-9223372036854775808"),
        edited("button_with_a_fraction", "settings.json",
               [](json& s) { key_mapping(s)["CONTROLLER_BUTTON_L"] = 1.5; }),
        edited(
            "media_width_beyond_int", "settings.json",
            [](json& s) { s["scrapper"]["SCRAPER_API_MEDIA_WIDTH"] = RAW; }, "99999999999"),
        edited(
            "os_nested_a_hundred_thousand_deep", "settings.json", [](json& s) { s["os"] = RAW; },
            std::string(100000, '[') + std::string(100000, ']')),
        edited("scrapper_as_text", "settings.json", [](json& s) { s["scrapper"] = "all"; }),
        edited("key_mapping_as_list", "settings.json",
               [](json& s) {
                   s["keyMapping"] = json::array({0, 1, 2});
               }),
        edited("password_missing", "settings.json",
               [](json& s) { s["scrapper"].erase("SCRAPER_API_SSPASS"); }),
        folder("a_folder", "settings.json"),
        whole("systems_prose", "systems.json", [] { return std::string("PS=psx\n"); }),
        edited("systems_list", "systems.json", [](json& s) { s = json::array({"psx"}); }),
        edited("systems_folder_as_number", "systems.json", [](json& s) { s["PS"] = 3; }),
        edited("systems_folder_null", "systems.json", [](json& s) { s["PS"] = nullptr; }),
        edited("systems_folder_object", "systems.json",
               [](json& s) {
                   // json::object states the type outright instead of leaving it to the library's
                   // guess from nested braces.
                   s["PS"] = json::object({{"path", "psx"}});
               }),
        whole("systems_latin1_key", "systems.json",
              [] { return std::string("{\"M\xE9ga\": \"megadrive\"}"); }),
        whole("systems_empty", "systems.json", [] { return std::string(); }),
        folder("systems_a_folder", "systems.json")),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
