#include "protocol/valgrind_xml.h"

#include <charconv>
#include <cstring>

namespace probe {

namespace {

// An element of the output, with its text and its elements in order.
struct Node {
  std::string Name;
  std::string Text;
  std::vector<Node> Children;
  bool Closed = false; // its end tag was read
};

// Valgrind nests its elements a few deep; deeper is no output of its.
constexpr std::size_t DeepestNesting = 16;

// Appends Raw to Into with the five entities of XML and numeric ones
// taken out; an entity it does not know is kept as written.
void AppendText(std::string &Into, std::string_view Raw) {
  static constexpr struct {
    const char *Name;
    char Is;
  } Entities[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
  for (std::size_t i = 0; i < Raw.size(); ++i) {
    const std::size_t end = Raw[i] == '&' ? Raw.find(';', i) : std::string_view::npos;
    if (end == std::string_view::npos || end - i > 10) {
      Into += Raw[i];
      continue;
    }
    const std::string_view name = Raw.substr(i + 1, end - i - 1);
    bool taken = false;
    for (const auto &entity : Entities)
      if (name == entity.Name) {
        Into += entity.Is;
        taken = true;
      }
    unsigned code = 0;
    if (!taken && name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x';
      const char *first = name.data() + (hex ? 2 : 1);
      const auto [last, error] = std::from_chars(first, name.data() + name.size(), code, hex ? 16 : 10);
      // Only ASCII is told this way by Valgrind; the rest stays as it is.
      taken = error == std::errc() && last == name.data() + name.size() && code > 0 && code < 0x80;
      if (taken)
        Into += static_cast<char>(code);
    }
    if (!taken) {
      Into += Raw[i];
      continue;
    }
    i = end;
  }
}

// The document's elements; what a cut-short file left open is kept,
// marked as not closed.
Node Parse(const std::string &Text) {
  Node document;
  std::vector<Node *> open{&document};
  std::size_t at = 0;
  const auto skipPast = [&](const char *Marker) {
    const std::size_t end = Text.find(Marker, at);
    at = end == std::string::npos ? Text.size() : end + std::strlen(Marker);
  };
  while (at < Text.size()) {
    const std::size_t tag = Text.find('<', at);
    AppendText(open.back()->Text, std::string_view(Text).substr(at, tag == std::string::npos ? Text.npos : tag - at));
    if (tag == std::string::npos)
      break;
    at = tag;
    if (Text.compare(at, 4, "<!--") == 0) {
      skipPast("-->");
      continue;
    }
    if (Text.compare(at, 2, "<?") == 0 || Text.compare(at, 2, "<!") == 0) {
      skipPast(">");
      continue;
    }
    const std::size_t close = Text.find('>', at);
    if (close == std::string::npos)
      break;
    const bool ending = Text[at + 1] == '/';
    const bool empty = Text[close - 1] == '/';
    const std::size_t nameStart = at + (ending ? 2 : 1);
    std::size_t nameEnd = nameStart;
    while (nameEnd < close && Text[nameEnd] != ' ' && Text[nameEnd] != '/' && Text[nameEnd] != '\t' &&
           Text[nameEnd] != '\n' && Text[nameEnd] != '\r')
      ++nameEnd;
    const std::string name = Text.substr(nameStart, nameEnd - nameStart);
    at = close + 1;
    if (ending) {
      // An end tag of no open element: what follows is no output of
      // Valgrind's.
      if (open.size() == 1 || open.back()->Name != name)
        break;
      open.back()->Closed = true;
      open.pop_back();
      continue;
    }
    if (open.size() > DeepestNesting)
      break;
    Node &child = open.back()->Children.emplace_back();
    child.Name = name;
    child.Closed = empty;
    if (!empty)
      open.push_back(&child);
  }
  return document;
}

const Node *Child(const Node &Parent, std::string_view Name) {
  for (const Node &child : Parent.Children)
    if (child.Name == Name)
      return &child;
  return nullptr;
}

// Valgrind ends a client message's text with a line break and indent.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && (text[start] == '\n' || text[start] == ' '))
    ++start;
  return text.substr(start);
}

std::string TextOf(const Node &Parent, std::string_view Name) {
  const Node *child = Child(Parent, Name);
  return child == nullptr ? std::string() : Trimmed(child->Text);
}

std::uint64_t NumberOf(const std::string &Text, int Base = 10) {
  std::string_view digits = Text;
  if (Base == 16 && digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
    digits.remove_prefix(2);
  std::uint64_t value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value, Base);
  return value;
}

std::vector<Frame> StackOf(const Node &Stack) {
  std::vector<Frame> frames;
  for (const Node &node : Stack.Children) {
    if (node.Name != "frame")
      continue;
    Frame frame;
    frame.Address = NumberOf(TextOf(node, "ip"), 16);
    frame.Module = TextOf(node, "obj");
    frame.Symbol = TextOf(node, "fn");
    const std::string file = TextOf(node, "file");
    const std::string dir = TextOf(node, "dir");
    frame.File = dir.empty() || file.empty() || file[0] == '/' ? file : dir + "/" + file;
    frame.Line = static_cast<std::uint32_t>(NumberOf(TextOf(node, "line")));
    frames.push_back(std::move(frame));
  }
  return frames;
}

MemcheckError ErrorOf(const Node &Error) {
  MemcheckError error;
  error.Kind = TextOf(Error, "kind");
  if (const Node *xwhat = Child(Error, "xwhat")) {
    error.What = TextOf(*xwhat, "text");
    error.LeakedBytes = NumberOf(TextOf(*xwhat, "leakedbytes"));
    error.LeakedBlocks = NumberOf(TextOf(*xwhat, "leakedblocks"));
  } else {
    error.What = TextOf(Error, "what");
  }
  // The first stack is where it happened; each later one belongs to the
  // auxwhat before it.
  bool first = true;
  for (const Node &node : Error.Children) {
    if (node.Name == "auxwhat" || node.Name == "xauxwhat") {
      MemcheckError::Aside aside;
      aside.What = node.Name == "auxwhat" ? Trimmed(node.Text) : TextOf(node, "text");
      error.Asides.push_back(std::move(aside));
    } else if (node.Name == "stack") {
      if (first)
        error.Stack = StackOf(node);
      else if (!error.Asides.empty() && error.Asides.back().Stack.empty())
        error.Asides.back().Stack = StackOf(node);
      first = false;
    }
  }
  return error;
}

} // namespace

std::optional<MemcheckOutput> ReadMemcheckXml(const std::string &Text) {
  const Node document = Parse(Text);
  const Node *root = Child(document, "valgrindoutput");
  if (root == nullptr)
    return std::nullopt;
  MemcheckOutput output;
  output.Finished = root->Closed;
  std::uint32_t check = 0;
  bool atEnd = false;
  for (const Node &node : root->Children) {
    if (node.Name == "clientmsg") {
      const std::string text = TextOf(node, "text");
      if (text.rfind(LeakCheckMark, 0) == 0)
        check = static_cast<std::uint32_t>(NumberOf(text.substr(std::strlen(LeakCheckMark))));
    } else if (node.Name == "status") {
      if (TextOf(node, "state") == "FINISHED") {
        atEnd = true;
        check = 0;
      }
    } else if (node.Name == "error" && node.Closed) {
      MemcheckError error = ErrorOf(node);
      error.AfterCall = check;
      error.AtEnd = atEnd;
      output.Errors.push_back(std::move(error));
    } else if (node.Name == "suppcounts" && node.Closed) {
      for (const Node &pair : node.Children)
        if (pair.Name == "pair")
          output.Suppressed += NumberOf(TextOf(pair, "count"));
    }
  }
  return output;
}

} // namespace probe
