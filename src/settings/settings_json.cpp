// The settings' JSON forms: the reader with its messages, and the compact and pretty writers.

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "settings/settings.h"
#include "support/json_read.h"

namespace vorlu::settings {
namespace {
using nlohmann::json;

struct NodeMember;

// Containers nested deeper than this are kept as empty ones of their kind. The reader looks at
// most three levels deep, and a file or value nested a million levels deep must not exhaust the
// stack while its Nodes are built or destroyed.
constexpr std::size_t kKeptDepth = 64;

// A JSON value whose object members keep their order and their repeats: the file's text is read
// key by key as written, and a repeated key must be seen to be refused.
struct Node {
    enum class Kind { Scalar, Array, Object };
    Kind kind = Kind::Scalar;
    json scalar; // null, boolean, number or string
    std::vector<Node> elements;
    std::vector<NodeMember> members;
};

// A member of an object: a pair of a key and a Node, which std::pair cannot hold while Node is
// still being declared.
struct NodeMember {
    NodeMember(std::string key, Node value) : first(std::move(key)), second(std::move(value)) {}
    std::string first;
    Node second;
};

Node node_from_value(const json& value, std::size_t depth = 0) {
    Node node;
    if (value.is_array()) {
        node.kind = Node::Kind::Array;
        if (depth == kKeptDepth) {
            return node;
        }
        for (const auto& element : value) {
            node.elements.push_back(node_from_value(element, depth + 1));
        }
    } else if (value.is_object()) {
        node.kind = Node::Kind::Object;
        if (depth == kKeptDepth) {
            return node;
        }
        // nlohmann's object keeps its keys sorted by byte value.
        for (const auto& [key, member] : value.items()) {
            node.members.emplace_back(key, node_from_value(member, depth + 1));
        }
    } else {
        node.scalar = value;
    }
    return node;
}

// Builds a Node from the text through nlohmann's event interface, which reports every member,
// repeats included, in the order of the text.
class NodeBuilder : public nlohmann::json_sax<json> {
public:
    Node root;

    bool null() override { return put(json(nullptr)); }
    bool boolean(bool v) override { return put(json(v)); }
    bool number_integer(number_integer_t v) override { return put(json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
    bool string(string_t& v) override { return put(json(std::move(v))); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(Node::Kind::Object); }
    bool key(string_t& v) override {
        key_ = std::move(v);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Node::Kind::Array); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    Node* place() {
        if (stack_.empty()) {
            return &root;
        }
        Node* parent = stack_.back();
        if (parent->kind == Node::Kind::Array) {
            parent->elements.emplace_back();
            return &parent->elements.back();
        }
        parent->members.emplace_back(std::move(key_), Node{});
        return &parent->members.back().second;
    }
    bool put(json value) {
        if (skipped_ == 0) {
            place()->scalar = std::move(value);
        }
        return true;
    }
    bool open(Node::Kind kind) {
        if (skipped_ > 0 || stack_.size() == kKeptDepth) {
            if (skipped_++ == 0) {
                place()->kind = kind; // kept empty, its content skipped
            }
            return true;
        }
        Node* node = place();
        node->kind = kind;
        stack_.push_back(node);
        return true;
    }
    bool close() {
        if (skipped_ > 0) {
            --skipped_;
        } else {
            stack_.pop_back();
        }
        return true;
    }

    // Pointers stay valid: a container only grows while it is the innermost open one.
    std::vector<Node*> stack_;
    std::string key_;
    std::size_t skipped_ = 0; // open containers below the kept depth
};

// The node as a value for the shared readers: a container stands in as an empty one of its
// kind, which they name as the node is named ("sequence", "map").
const json& value_of(const Node& node) {
    static const json kArray = json::array();
    static const json kObject = json::object();
    switch (node.kind) {
    case Node::Kind::Array:
        return kArray;
    case Node::Kind::Object:
        return kObject;
    case Node::Kind::Scalar:
        break;
    }
    return node.scalar;
}

using ReadError = std::optional<Error>;

template <class T, class Out> ReadError put(Result<T> read, Out& out) {
    if (!read) {
        return Error{read.error()};
    }
    out = static_cast<Out>(std::move(*read));
    return std::nullopt;
}

ReadError read_flag(const Node& node, bool& out) {
    return put(json_read::read_bool(value_of(node)), out);
}

ReadError read_text(const Node& node, std::string& out) {
    return put(json_read::read_string(value_of(node)), out);
}

ReadError read_optional_text(const Node& node, std::optional<std::string>& out) {
    return put(json_read::read_optional_string(value_of(node)), out);
}

template <class Unsigned>
ReadError read_unsigned(const Node& node, Unsigned& out, std::string_view expected) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<Unsigned>::max());
    return put(json_read::read_unsigned(value_of(node), kMax, expected), out);
}

// One field of a record: its key and how its value is read into the record.
template <class Record> struct Field {
    std::string_view key;
    std::function<ReadError(const Node&, Record&)> read;
};

// Reads a record from an object (keys in the node's order), an array (fields by position) or
// fails with the record's expected text. Missing fields keep the record's defaults.
template <class Record, std::size_t N>
Result<Record> read_record(const Node& node, std::string_view expected,
                           const std::array<Field<Record>, N>& fields) {
    Record record;
    if (node.kind == Node::Kind::Object) {
        json_read::FieldsSeen seen;
        for (const auto& [key, value] : node.members) {
            for (std::size_t i = 0; i < N; ++i) {
                if (fields[i].key != key) {
                    continue;
                }
                if (Status once = seen.note(key); !once) {
                    return Error{once.error()};
                }
                if (auto error = fields[i].read(value, record)) {
                    return *error;
                }
                break;
            }
        }
        return record;
    }
    if (node.kind == Node::Kind::Array) {
        // Element by element, so a bad element before the surplus is the first error.
        for (std::size_t i = 0; i < node.elements.size() && i < N; ++i) {
            if (auto error = fields[i].read(node.elements[i], record)) {
                return *error;
            }
        }
        if (node.elements.size() > N) {
            return json_read::invalid_length(node.elements.size(), "fewer elements in array");
        }
        return record;
    }
    return json_read::invalid_type(value_of(node), expected);
}

template <class Record, class Part>
ReadError read_part(Result<Part> (*reader)(const Node&), const Node& node, Part& out) {
    auto part = reader(node);
    if (!part) {
        return make_error(part.error());
    }
    out = std::move(*part);
    return std::nullopt;
}

Result<CallerIdSettings> read_caller_id(const Node& node) {
    using R = CallerIdSettings;
    static const std::array<Field<R>, 5> fields = {{
        {"source", [](const Node& n, R& r) { return read_text(n, r.source); }},
        {"serialPort", [](const Node& n, R& r) { return read_optional_text(n, r.serial_port); }},
        {"baudRate", [](const Node& n, R& r) { return read_unsigned(n, r.baud_rate, "u32"); }},
        {"httpPort", [](const Node& n, R& r) { return read_unsigned(n, r.http_port, "u16"); }},
        {"bringToFront", [](const Node& n, R& r) { return read_flag(n, r.bring_to_front); }},
    }};
    return read_record(node, "struct CallerIdSettings", fields);
}

Result<PrinterSettings> read_printer(const Node& node) {
    using R = PrinterSettings;
    static const std::array<Field<R>, 3> fields = {{
        {"name", [](const Node& n, R& r) { return read_optional_text(n, r.name); }},
        {"paperMm", [](const Node& n, R& r) { return read_unsigned(n, r.paper_mm, "u16"); }},
        {"autoPrint", [](const Node& n, R& r) { return read_flag(n, r.auto_print); }},
    }};
    return read_record(node, "struct PrinterSettings", fields);
}

Result<DisplaySettings> read_display(const Node& node) {
    using R = DisplaySettings;
    static const std::array<Field<R>, 2> fields = {{
        {"monitor", [](const Node& n, R& r) { return read_optional_text(n, r.monitor); }},
        {"openOnStart", [](const Node& n, R& r) { return read_flag(n, r.open_on_start); }},
    }};
    return read_record(node, "struct DisplaySettings", fields);
}

Result<Settings> read_settings(const Node& node) {
    using R = Settings;
    static const std::array<Field<R>, 4> fields = {{
        {"sound", [](const Node& n, R& r) { return read_flag(n, r.sound); }},
        {"callerId",
         [](const Node& n, R& r) { return read_part<R>(&read_caller_id, n, r.caller_id); }},
        {"printer", [](const Node& n, R& r) { return read_part<R>(&read_printer, n, r.printer); }},
        {"display", [](const Node& n, R& r) { return read_part<R>(&read_display, n, r.display); }},
    }};
    return read_record(node, "struct Settings", fields);
}

bool is_json_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// --- writing ------------------------------------------------------------------------------------

void put_string(std::string& out, std::string_view s) {
    out += '"';
    for (const char c : s) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

std::string string_text(std::string_view s) {
    std::string out;
    put_string(out, s);
    return out;
}

std::string optional_text(const std::optional<std::string>& s) {
    return s ? string_text(*s) : std::string("null");
}

std::string flag_text(bool b) {
    return b ? "true" : "false";
}

// A member's value: either finished text or a nested object.
struct Member {
    std::string_view key;
    std::string value;
    std::vector<Member> object;
};

std::vector<Member> members_of(const Settings& s) {
    const auto& c = s.caller_id;
    const auto& p = s.printer;
    const auto& d = s.display;
    return {
        {"sound", flag_text(s.sound), {}},
        {"callerId",
         {},
         {
             {"source", string_text(c.source), {}},
             {"serialPort", optional_text(c.serial_port), {}},
             {"baudRate", std::to_string(c.baud_rate), {}},
             {"httpPort", std::to_string(c.http_port), {}},
             {"bringToFront", flag_text(c.bring_to_front), {}},
         }},
        {"printer",
         {},
         {
             {"name", optional_text(p.name), {}},
             {"paperMm", std::to_string(p.paper_mm), {}},
             {"autoPrint", flag_text(p.auto_print), {}},
         }},
        {"display",
         {},
         {
             {"monitor", optional_text(d.monitor), {}},
             {"openOnStart", flag_text(d.open_on_start), {}},
         }},
    };
}

void write_object(std::string& out, const std::vector<Member>& members, bool pretty, int depth) {
    const std::string indent(pretty ? static_cast<std::size_t>(2 * (depth + 1)) : 0, ' ');
    out += '{';
    for (std::size_t i = 0; i < members.size(); ++i) {
        const Member& m = members[i];
        if (pretty) {
            out += '\n';
            out += indent;
        }
        put_string(out, m.key);
        out += pretty ? ": " : ":";
        if (m.object.empty()) {
            out += m.value;
        } else {
            write_object(out, m.object, pretty, depth + 1);
        }
        if (i + 1 < members.size()) {
            out += ',';
        }
    }
    if (pretty) {
        out += '\n';
        out += std::string(static_cast<std::size_t>(2 * depth), ' ');
    }
    out += '}';
}

} // namespace

CallerIdSettings default_caller_id_settings() {
    return CallerIdSettings{};
}

Result<Settings> settings_from_value(const json& value) {
    return read_settings(node_from_value(value));
}

Result<Settings> settings_from_text(std::string_view text) {
    // nlohmann's parser skips a byte-order mark, which the file must not begin with, so the first
    // character after white space is checked here.
    std::size_t first = 0;
    while (first < text.size() && is_json_white_space(text[first])) {
        ++first;
    }
    if (first == text.size() || (text[first] != '{' && text[first] != '[')) {
        return make_error("expected an object or an array");
    }
    NodeBuilder builder;
    if (!json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true)) {
        return make_error("invalid JSON");
    }
    return read_settings(builder.root);
}

json settings_to_value(const Settings& s) {
    auto optional = [](const std::optional<std::string>& v) {
        return v ? json(*v) : json(nullptr);
    };
    return json{
        {"sound", s.sound},
        {"callerId",
         {{"source", s.caller_id.source},
          {"serialPort", optional(s.caller_id.serial_port)},
          {"baudRate", s.caller_id.baud_rate},
          {"httpPort", s.caller_id.http_port},
          {"bringToFront", s.caller_id.bring_to_front}}},
        {"printer",
         {{"name", optional(s.printer.name)},
          {"paperMm", s.printer.paper_mm},
          {"autoPrint", s.printer.auto_print}}},
        {"display",
         {{"monitor", optional(s.display.monitor)}, {"openOnStart", s.display.open_on_start}}},
    };
}

std::string write_settings_compact(const Settings& settings) {
    std::string out;
    write_object(out, members_of(settings), false, 0);
    return out;
}

std::string write_settings_pretty(const Settings& settings) {
    std::string out;
    write_object(out, members_of(settings), true, 0);
    return out;
}

void merge_json(json& base, const json& patch) {
    if (!base.is_object() || !patch.is_object()) {
        base = patch;
        return;
    }
    for (const auto& [key, value] : patch.items()) {
        auto it = base.find(key);
        if (it != base.end() && it->is_object() && value.is_object()) {
            merge_json(*it, value);
        } else {
            base[key] = value;
        }
    }
}

std::string patch_keys(const json& patch) {
    std::string keys;
    if (!patch.is_object()) {
        return keys;
    }
    bool first = true;
    for (const auto& [key, value] : patch.items()) {
        if (!first) {
            keys += ',';
        }
        first = false;
        keys += key;
    }
    return keys;
}

} // namespace vorlu::settings
