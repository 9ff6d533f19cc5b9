// The SNMP library's start and a client's MIB file read, as the gateway and
// its MIB checker both do them.
#include "SnmpMibFile.h"

#include <cstring>

namespace {

bool HasAll(const char* AText) {
  return strstr(AText, " DEFINITIONS") && strstr(AText, "::=") && strstr(AText, "BEGIN");
}

// The types the library's tokenizer gives the tokens CountNodes looks at.
// The library does not publish them, so they are learnt once from a sample.
struct TTokenTypes {
  int Equals, Open, Close, Paren, Unparen, EndOfFile, Number;
};

const TTokenTypes& TokenTypes() {
  static const TTokenTypes types = [] {
    char sample[] = "a ::= { b(1) }";
    char token[MAXTOKEN];
    TTokenTypes t{};
    FILE* f = fmemopen(sample, strlen(sample), "r");
    if (!f) return t;
    auto next = [&] { return snmp_get_token(f, token, sizeof token); };
    next();  // a
    t.Equals = next();
    t.Open = next();
    next();  // b
    t.Paren = next();
    t.Number = next();
    t.Unparen = next();
    t.Close = next();
    t.EndOfFile = next();
    fclose(f);
    return t;
  }();
  return types;
}

}  // namespace

tree* TMibFile::StartLibrary(const std::string& AWorkingDir) {
  netsnmp_setenv("MIBDIRS", (AWorkingDir + "mibs").c_str(), 1);
  set_persistent_directory((AWorkingDir + "net-snmp").c_str());
  init_snmp("orvtrap");
  return read_all_mibs();
}

std::string TMibFile::ModuleName(FILE* AFile) {
  // When no line holds the whole header (it is split over lines, or a tab
  // stands before DEFINITIONS), the first word of the file is taken, as the
  // library itself names the module it reads.
  char buf[256];
  std::string first;
  while (fgets(buf, sizeof(buf), AFile)) {
    const char* p = buf + strspn(buf, " \t\r\n");
    if (HasAll(buf)) return std::string(p, strcspn(p, " \t\r\n"));
    if (first.empty() && *p && strncmp(p, "--", 2) != 0) first.assign(p, strcspn(p, " \t\r\n"));
  }
  return first;
}

bool TMibFile::IsModuleName(const std::string& AName) {
  // An upper-case letter, then letters, digits and single hyphens, not
  // ending in a hyphen.
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto alnum = [&](char c) { return upper(c) || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (AName.empty() || AName.size() > 64 || !upper(AName[0]) || AName.back() == '-') return false;
  for (size_t i = 1; i < AName.size(); i++)
    if (AName[i] == '-' ? AName[i - 1] == '-' : !alnum(AName[i])) return false;
  return true;
}

tree* TMibFile::ReadQuietly(const std::string& APath, int& AErrors) {
  // The parser quotes a bad file's tokens in its error messages, which are
  // silenced for this read; what it reports even so (unlinked and undefined
  // identifiers, imports not found) comes only from a well-formed module,
  // "NAME DEFINITIONS ::= BEGIN" to "END", never from other contents.
  const int errors = netsnmp_ds_get_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_ERRORS);
  const int warnings = netsnmp_ds_get_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_WARNINGS);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_ERRORS, 0);
  netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_WARNINGS, 0);
  const int before = get_mib_parse_error_count();
  tree* root = read_mib(APath.c_str());
  AErrors = get_mib_parse_error_count() - before;
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_ERRORS, errors);
  netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_WARNINGS, warnings);
  return root;
}

size_t TMibFile::CountNodes(FILE* AFile, size_t ALimit) {
  const TTokenTypes& t = TokenTypes();
  static char token[MAXQUOTESTR];  // a quoted string is one token
  auto next = [&] { return snmp_get_token(AFile, token, sizeof token); };
  size_t nodes = 0;
  int type = next();
  while (type != t.EndOfFile && nodes <= ALimit) {
    if (type != t.Equals) {
      type = next();
      continue;
    }
    type = next();
    if (type == t.Number) {  // a trap's number
      nodes++;
      type = next();
    } else if (type == t.Open) {
      // { parent a(1) b 2 }: every part after the parent may become a node.
      size_t parts = 0;
      for (type = next(); type != t.Close && type != t.EndOfFile; type = next())
        if (type != t.Paren && type != t.Unparen) parts++;
      nodes += parts > 1 ? parts - 1 : 1;
      type = next();
    }
  }
  return nodes;
}
