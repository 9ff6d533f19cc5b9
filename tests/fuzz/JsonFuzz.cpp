// The JSON message parser on arbitrary text: its tokenizer gives the tokens
// of jsmn itself; a parse either fails and leaves the message as it was, or
// gives a message whose typed fields can all be read and whose written text
// parses again into the very same text.
#include <cstring>
#include <string>

#include "TokenDiff.h"
#include "FuzzCommon.h"
#include "share/Control/Commands.h"

namespace {

// Reads every typed field, so that parsed plain nodes turn into their classes.
void ReadAll(orvsnmp::TCommand& ACmd) {
  (void)ACmd.cmd();
  for (int i = 0; i < ACmd.user_size(); ++i)
    if (orvsnmp::TUser* u = ACmd.user(i))
      (void)(u->community().size() + u->name().size() + u->mac().size() + u->auth_type() +
             u->auth_pass().size() + u->priv_type() + u->priv_pass().size());
  for (int i = 0; i < ACmd.trap_size(); ++i) {
    orvsnmp::TTrap* t = ACmd.trap(i);
    if (!t) continue;
    (void)(t->version() + t->oid().size() + t->name().size());
    if (orvsnmp::TSrc* s = t->src())
      (void)(s->mib().size() + s->oid().size() + s->ip().size() + s->port());
    for (int v = 0; v < t->value_size(); ++v)
      if (orvsnmp::TValue* value = t->value(v))
        (void)(value->oid().size() + value->name().size() + value->i() + value->s().size());
  }
  if (orvsnmp::TOptions* o = ACmd.options()) (void)o->debug();
  for (int i = 0; i < ACmd.vmodule_size(); ++i) {
    orvsnmp::TVModule* m = ACmd.vmodule(i);
    for (int t = 0; m && t < m->vtrap_size(); ++t)
      if (orvsnmp::TVTrap* vt = m->vtrap(t)) (void)(vt->oid().size() + vt->name().size());
  }
}

std::string Write(orvsnmp::TCommand& ACmd) {
  std::string text;
  ACmd.SerializeToString(&text, true);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const char* js = reinterpret_cast<const char*>(AData);
  const tokendiff::TCut expected = tokendiff::Reference(js, ASize);
  FUZZ_CHECK(tokendiff::Differ(expected, tokendiff::Ours(js, ASize)).empty());
  // Short texts also stop and resume at every token.
  if (ASize < 512) FUZZ_CHECK(tokendiff::Differ(expected, tokendiff::Ours(js, ASize, true)).empty());

  orvsnmp::TCommand cmd;
  cmd.set_cmd(7);
  const std::string before = Write(cmd);
  if (!cmd.ParseFromArray(AData, ASize)) {
    FUZZ_CHECK(cmd.errorno() != 0);
    FUZZ_CHECK(Write(cmd) == before);
    return 0;
  }
  ReadAll(cmd);
  const std::string text = Write(cmd);

  orvsnmp::TCommand again;
  FUZZ_CHECK(again.ParseFromArray(text.data(), text.size()));
  ReadAll(again);
  FUZZ_CHECK(Write(again) == text);
  return 0;
}
