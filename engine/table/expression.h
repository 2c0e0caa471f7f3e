// The small expression language of field default values: literals
// (integers, decimals with ".", 'texts' with '' for a quote, TRUE, FALSE,
// NULL), + - * / with the usual precedence, unary minus, parentheses, field
// names (plain or "quoted"), and the current date and time (CURRENT_DATE,
// CURRENT_TIME, CURRENT_TIMESTAMP, and NOW(), DATE(), TIME()). The text is
// parsed by the SQL expression parser (sql_expression.h) and must stay inside
// that language; values and their arithmetic are TZIDVariant's. Queries,
// filters and the rest of SQL are not this file's business.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "table/variant.h"

namespace zid {

class TZIDExpression {
 public:
  // The parsed expression, or null when the text is not one.
  static std::unique_ptr<TZIDExpression> Parse(std::string_view text);
  ~TZIDExpression();

  bool RefersToField() const;
  bool CallsFunction() const;

  // Gives a field's value by name; an expression with field names needs one.
  using FieldValues = std::function<TZIDVariant(const std::string& name)>;
  // Raises the engine's errors of the arithmetic (and 30500 for a field
  // name with no record to read it from).
  TZIDVariant Evaluate(const FieldValues& fields = nullptr) const;

  struct Node;

 private:
  explicit TZIDExpression(std::unique_ptr<Node> root);
  std::unique_ptr<Node> root_;
};

}  // namespace zid
