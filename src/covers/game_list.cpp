// The knulli game list: find or append a game entry in gamelist.xml, re-lay the indentation and
// write the file in the form the front end's own tools write it.
//
// pugixml keeps text as separate nodes; the writer below sees an element the way the front end's
// tooling does: a "text" (the character data before its first child element) and, for each child,
// a "tail" (the character data after it, up to the next sibling element).
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "base/atomic_file.h"
#include "base/handles.h"
#include "base/logger.h"
#include "covers/cover_service.h"

namespace fs = std::filesystem;

namespace {

bool is_text(pugi::xml_node node) {
    return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

bool only_whitespace(const std::string& text) {
    return text.find_first_not_of(" \t\n\r\f\v") == std::string::npos;
}

std::vector<pugi::xml_node> child_elements(pugi::xml_node element) {
    std::vector<pugi::xml_node> children;
    for (pugi::xml_node child : element.children()) {
        if (child.type() == pugi::node_element) children.push_back(child);
    }
    return children;
}

// Character data from `first` on, up to the next element.
std::string text_run(pugi::xml_node first) {
    std::string text;
    for (pugi::xml_node node = first; node && node.type() != pugi::node_element;
         node = node.next_sibling()) {
        if (is_text(node)) text += node.value();
    }
    return text;
}

std::string element_text(pugi::xml_node element) {
    return text_run(element.first_child());
}
std::string element_tail(pugi::xml_node element) {
    return text_run(element.next_sibling());
}

void remove_text_run(pugi::xml_node parent, pugi::xml_node first) {
    while (first && first.type() != pugi::node_element) {
        pugi::xml_node next = first.next_sibling();
        parent.remove_child(first);
        first = next;
    }
}

void set_text(pugi::xml_node element, const std::string& text) {
    remove_text_run(element, element.first_child());
    element.prepend_child(pugi::node_pcdata).set_value(text.c_str());
}

void set_tail(pugi::xml_node element, const std::string& text) {
    pugi::xml_node parent = element.parent();
    if (parent.type() == pugi::node_document) return;  // nothing is written after the root
    remove_text_run(parent, element.next_sibling());
    parent.insert_child_after(pugi::node_pcdata, element).set_value(text.c_str());
}

void escape_into(std::string& out, const char* text, bool attribute) {
    for (const char* c = text; *c; ++c) {
        switch (*c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                attribute ? out += "&quot;" : out += '"';
                break;
            case '\r':
                attribute ? out += "&#13;" : out += '\r';
                break;
            case '\n':
                attribute ? out += "&#10;" : out += '\n';
                break;
            case '\t':
                attribute ? out += "&#09;" : out += '\t';
                break;
            default:
                out += *c;
        }
    }
}

void write_element(std::string& out, pugi::xml_node element) {
    out += '<';
    out += element.name();
    for (pugi::xml_attribute attribute : element.attributes()) {
        out += ' ';
        out += attribute.name();
        out += "=\"";
        escape_into(out, attribute.value(), true);
        out += '"';
    }
    std::string text = element_text(element);
    std::vector<pugi::xml_node> children = child_elements(element);
    if (text.empty() && children.empty()) {
        out += " />";
        return;
    }
    out += '>';
    escape_into(out, text.c_str(), false);
    for (pugi::xml_node child : children) {
        write_element(out, child);
        escape_into(out, element_tail(child).c_str(), false);
    }
    out += "</";
    out += element.name();
    out += '>';
}

// Close-on-exec, like every descriptor of the program: a download job may start a tool meanwhile.
std::string read_whole_file(const fs::path& file) {
    FilePtr in(std::fopen(file.c_str(), "rbe"));
    if (!in)
        throw std::system_error(errno, std::generic_category(), "Cannot read " + file.string());
    std::string content;
    char buffer[16384];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0;)
        content.append(buffer, n);
    if (std::ferror(in.get()))
        throw std::system_error(EIO, std::generic_category(), "Cannot read " + file.string());
    return content;
}

void write_file(const fs::path& file, const std::string& content) {
    std::error_code ec;
    auto existing = fs::status(file, ec);
    AtomicFile out(file, true);
    out.write(content);
    if (fs::exists(existing)) {
        out.commit(existing.permissions());
    } else {
        out.commit();
    }
}

// Whether a listed path names the game file. Front ends write "./name", a bare "name" or an
// absolute path into the ROM folder; an entry in any of these forms is the game's entry, and a
// second one would make the front end drop the first, with the user's own name, description and
// play count, the next time it saves its list.
bool names_game_file(const std::string& listed, const fs::path& system_dir,
                     const std::string& file_name) {
    if (listed.empty()) return false;
    const fs::path folder = fs::absolute(system_dir).lexically_normal();
    const fs::path game = folder / file_name;
    const fs::path listed_path(listed);
    const fs::path candidate =
        (listed_path.is_absolute() ? listed_path : folder / listed_path).lexically_normal();
    if (candidate == game) return true;
    // The ROM folder may be reached through a link (/userdata/roms and the card it lives on).
    std::error_code ec;
    return listed_path.is_absolute() && fs::equivalent(candidate, game, ec);
}

// One mutex per game list file for the life of the process; a handful of systems at most.
std::mutex& game_list_mutex(const fs::path& file) {
    static std::mutex guard;
    static std::map<std::string, std::mutex> locks;
    std::lock_guard lock(guard);
    return locks[fs::absolute(file).lexically_normal().string()];
}

}  // namespace

void CoverService::xml_indent(pugi::xml_node element, int level) {
    const std::string indent = "\n" + std::string(static_cast<std::size_t>(level) * 2, ' ');
    std::vector<pugi::xml_node> children = child_elements(element);
    if (!children.empty()) {
        if (only_whitespace(element_text(element))) set_text(element, indent + "  ");
        for (pugi::xml_node child : children) {
            xml_indent(child, level + 1);
            if (only_whitespace(element_tail(child))) set_tail(child, indent + "  ");
        }
        if (only_whitespace(element_tail(children.back()))) set_tail(children.back(), indent);
    } else if (only_whitespace(element_tail(element))) {
        set_tail(element, indent);
    }
}

void CoverService::_update_game_list(const fs::path& system_dir, const std::string& file_name,
                                     const std::string& cover_file_name, bool hidden) {
    const fs::path file = system_dir / "gamelist.xml";
    const std::string entry_path = "./" + file_name;
    std::lock_guard lock(game_list_mutex(file));

    if (!fs::exists(file)) write_file(file, "<gameList />");

    pugi::xml_document document;
    const std::string text = read_whole_file(file);
    // Whitespace-only text is kept so that leaf elements holding only blanks keep them.
    pugi::xml_parse_result parsed =
        document.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata);
    if (!parsed) {
        throw std::runtime_error("Cannot parse " + file.string() + ": " + parsed.description() +
                                 " at offset " + std::to_string(parsed.offset));
    }
    // pugixml tolerates several top-level elements or stray text; a game list may not have them.
    std::size_t roots = 0;
    for (pugi::xml_node node : document.children()) {
        if (node.type() == pugi::node_element) ++roots;
        if (is_text(node) && !only_whitespace(node.value())) roots += 2;
    }
    if (roots != 1)
        throw std::runtime_error("Cannot parse " + file.string() + ": not a single root element");

    pugi::xml_node root = document.document_element();
    for (pugi::xml_node game : root.children("game")) {
        pugi::xml_node path = game.child("path");
        if (path && names_game_file(element_text(path), system_dir, file_name)) {
            logger().info("XML Game entry already exists. No changes made.");
            return;
        }
    }

    pugi::xml_node game = root.append_child("game");
    auto add_text_child = [&game](const char* name, const std::string& text) {
        game.append_child(name).append_child(pugi::node_pcdata).set_value(text.c_str());
    };
    add_text_child("path", entry_path);
    add_text_child("name", file_name);
    add_text_child("image", "./images/" + cover_file_name);
    if (hidden) add_text_child("hidden", "true");
    xml_indent(root);

    std::string content = "<?xml version='1.0' encoding='utf-8'?>\n";
    write_element(content, root);
    write_file(file, content);
    logger().info("XML Game entry appended.");
}
