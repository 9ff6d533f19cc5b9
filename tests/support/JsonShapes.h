// Command bodies of the shapes that cost a walk-back tokenizer time growing
// with the square of their size: deeply nested brackets, an array of empty
// objects, an object of many members, a flat array. Each is one JSON object
// of at most ASize bytes (and close to it).
#pragma once

#include <cstddef>
#include <string>

namespace orvtest {

enum class TJsonShape { Nested, EmptyObjects, Members, Flat };

inline const char* JsonShapeName(TJsonShape AShape) {
  switch (AShape) {
    case TJsonShape::Nested: return "nested brackets";
    case TJsonShape::EmptyObjects: return "array of empty objects";
    case TJsonShape::Members: return "many members";
    default: return "flat array";
  }
}

inline std::string JsonShape(TJsonShape AShape, size_t ASize) {
  std::string text;
  switch (AShape) {
    case TJsonShape::Nested: {
      // {"a": [[[...]]]}: half the bytes open, half close.
      size_t depth = ASize > 7 ? (ASize - 7) / 2 : 0;
      text = "{\"a\": " + std::string(depth, '[') + std::string(depth, ']') + "}";
      return text;
    }
    case TJsonShape::EmptyObjects:
    case TJsonShape::Flat: {
      const std::string item = AShape == TJsonShape::Flat ? "1" : "{}";
      text = "{\"a\": [" + item;
      while (text.size() + 1 + item.size() + 2 <= ASize) text += "," + item;
      return text + "]}";
    }
    default: {
      text = "{";
      for (size_t i = 0;; ++i) {
        std::string member = (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
        if (text.size() + member.size() + 1 > ASize) break;
        text += member;
      }
      return text + "}";
    }
  }
}

}  // namespace orvtest
