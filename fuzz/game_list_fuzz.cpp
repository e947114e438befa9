// Fuzzes the game list update on whatever gamelist.xml already lies in the folder: it either
// refuses with an error or leaves a list that parses and names the new game.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <pugixml.hpp>
#include <string>

#include "base/logger.h"
#include "covers/cover_service.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool logging = [] {
        setup_logger(fuzz_support::scratch_dir() / "fuzz.log");
        return true;
    }();
    (void)logging;
    const auto folder = fuzz_support::scratch_dir() / "system";
    std::filesystem::create_directories(folder);
    const auto list = folder / "gamelist.xml";
    fuzz_support::write_file(list, std::string_view(reinterpret_cast<const char*>(data), size));
    try {
        CoverService::_update_game_list(folder, "Fuzzed Game.zip", "Fuzzed Game.png");
    } catch (const std::exception&) {
        return 0;
    }
    pugi::xml_document document;
    fuzz_support::require(static_cast<bool>(document.load_file(list.c_str())),
                          "the updated list parses");
    bool listed = false;
    for (pugi::xml_node game : document.document_element().children("game")) {
        // The path's character data up to its first child element, as the list's tools read it.
        std::string path;
        for (pugi::xml_node node = game.child("path").first_child();
             node && node.type() != pugi::node_element; node = node.next_sibling()) {
            if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata)
                path += node.value();
        }
        if (path == "./Fuzzed Game.zip") listed = true;
    }
    fuzz_support::require(listed, "the updated list names the game");
    return 0;
}
