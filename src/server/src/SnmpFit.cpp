/*
 * Shrinks a decoded trap's written text to fit a size limit by cutting its value elements' "s"
 * strings, longest first. It gathers every value with a copy of its text, checks that emptying
 * them all would be enough, decides each cut from lengths alone, then writes the command once
 * more.
 */
#include "SnmpFit.h"

#include <algorithm>
#include <vector>

#include "orvctrl/Debug.h"
#include "orvctrl/Persist/PersistText.h"
#include "share/Control/Commands.h"

namespace orvsnmp {

namespace {

struct TText {
  TValue* Value;
  std::string S;
};

// Every value element's "s", in the order of the text.
std::vector<TText> Texts(TCommand& ACmd) {
  std::vector<TText> texts;
  for (int t = 0; t < ACmd.trap_size(); ++t) {
    TTrap* trap = ACmd.trap(t);
    for (int v = 0; trap && v < trap->value_size(); ++v)
      if (TValue* value = trap->value(v)) texts.push_back({value, value->s()});
  }
  return texts;
}

}  // namespace

bool FitOneFrame(TCommand& ACmd, std::string& AText, size_t AMax, size_t& ASmallest) {
  ASmallest = AText.size();
  if (AText.size() <= AMax) return true;
  std::vector<TText> texts = Texts(ACmd);

  // Each "s" is written as it is stored: a cut shortens the text by as much.
  size_t all = 0;
  for (const TText& t : texts) all += t.S.size();
  // With every "s" emptied, the rest of the text remains; if even that is over AMax, no cut can
  // help.
  ASmallest = AText.size() - all;
  if (ASmallest > AMax) return false;

  std::stable_sort(texts.begin(), texts.end(),
                   [](const TText& a, const TText& b) { return a.S.size() > b.S.size(); });
  size_t size = AText.size();
  for (size_t i = 0; size > AMax && i < texts.size(); ++i) {
    const std::string& s = texts[i].S;
    const size_t excess = size - AMax;
    // Example: size 70000 and AMax 65531 give an excess of 4469, so a 10000-byte "s" is asked to
    // keep 5531 bytes; size then drops by whatever was actually cut.
    const size_t keep = orvpersist::JsonCutLength(s, excess < s.size() ? s.size() - excess : 0);
    texts[i].Value->set_s(s.substr(0, keep));
    size -= s.size() - keep;
  }
  AText.clear();
  if (!ACmd.SerializeToString(&AText, false)) return false;
  orvctrl::Debug(4, "WARNING: Trap values cut to fit one message of %zu bytes", AMax);
  return true;
}

}  // namespace orvsnmp
