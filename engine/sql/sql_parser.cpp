// Recursive-descent parser of SQL statements.
#include "sql/sql_statement.h"

namespace zid {

// Tokenizes the whole text once. Every later Peek and Take walks tokens_ by pos_, and token
// offsets into text_ let statement, view and default texts be cut back out of it.
TZIDSqlParser::TZIDSqlParser(std::string text) : TZIDSqlExprParser({}), text_(std::move(text)) {
  tokens_ = TokenizeSql(text_);
}

// Accepts exactly one statement. Next returns null only when nothing but semicolons is left, which
// fails here. Trailing semicolons are allowed, but any other token after them fails, so "SELECT 1;
// SELECT 2" is rejected.
std::unique_ptr<TZIDSqlStatement> TZIDSqlParser::ParseOne(const std::string& text) {
  TZIDSqlParser parser(text);
  std::unique_ptr<TZIDSqlStatement> s = parser.Next();
  if (!s) parser.Fail("expected a statement");
  while (parser.TakeSymbol(";")) {}
  if (parser.Peek().kind != TZIDSqlToken::kEnd) parser.Fail("expected end of statement");
  return s;
}

// Hands out the statements of a multi-statement text one at a time, and returns null once only
// semicolons remain. The parameter counters are reset first, so each statement counts and names
// its own parameters from zero.
std::unique_ptr<TZIDSqlStatement> TZIDSqlParser::Next() {
  while (TakeSymbol(";")) {}
  if (Peek().kind == TZIDSqlToken::kEnd) return nullptr;
  paramCount_ = 0;
  paramNames_.clear();
  // The start offset is taken before ParseStatement, so a leading EXPLAIN is part of the
  // statement's text.
  const size_t start = Peek().offset;
  std::unique_ptr<TZIDSqlStatement> s = ParseStatement();
  // A statement must stop at ";" or the end of input. For "SELECT a b c", b becomes the alias and
  // c fails in ParseCore before reaching here.
  if (!Peek().IsSymbol(";") && Peek().kind != TZIDSqlToken::kEnd) Fail("expected end of statement");
  // The end is the end of the last token consumed, so a trailing ";" and whitespace stay out: "
  // SELECT 1 ;" gives "SELECT 1".
  const size_t end = tokens_[pos_ > 0 ? pos_ - 1 : 0].end;
  s->text = text_.substr(start, end > start ? end - start : 0);
  s->paramCount = paramCount_;
  s->paramNames = paramNames_;
  return s;
}

std::string TZIDSqlParser::ExpressionText(const TZIDSqlExpr& e) const {
  // An empty or out-of-range span yields an empty string instead of letting substr throw.
  if (e.end <= e.offset || e.end > text_.size()) return {};
  return text_.substr(e.offset, e.end - e.offset);
}

std::unique_ptr<TZIDSqlStatement> TZIDSqlParser::ParseStatement() {
  auto s = std::make_unique<TZIDSqlStatement>();
  if (TakeKeyword("EXPLAIN")) {
    // Short-circuit: PLAN is looked for only after QUERY was taken, and both plain EXPLAIN and
    // EXPLAIN QUERY PLAN just set explain.
    TakeKeyword("QUERY") && TakeKeyword("PLAN");
    s->explain = true;
  }
  const TZIDSqlToken& t = Peek();
  // A leading "(" starts a query, since ParseSelectBody takes parenthesized operands of a
  // compound.
  if (t.Is("SELECT") || t.Is("VALUES") || t.IsSymbol("(")) {
    s->kind = TZIDSqlStatement::kSelect;
    s->select = ParseSelect();
  } else if (t.Is("INSERT")) {
    ParseInsert(*s);
  } else if (t.Is("UPDATE")) {
    ParseUpdate(*s);
  } else if (t.Is("DELETE")) {
    ParseDelete(*s);
  } else if (t.Is("CREATE")) {
    ParseCreate(*s);
  } else if (t.Is("DROP")) {
    ParseDrop(*s);
  } else if (t.Is("BEGIN") || t.Is("START")) {
    Take();
    // t still refers to the token just taken. START must be followed by TRANSACTION, while after
    // BEGIN either TRANSACTION or WORK is optional.
    if (t.Is("START")) ExpectKeyword("TRANSACTION");
    else TakeKeyword("TRANSACTION") || TakeKeyword("WORK");
    s->kind = TZIDSqlStatement::kBegin;
  } else if (t.Is("COMMIT") || t.Is("END")) {
    Take();
    TakeKeyword("TRANSACTION") || TakeKeyword("WORK");
    s->kind = TZIDSqlStatement::kCommit;
  } else if (t.Is("ROLLBACK")) {
    Take();
    TakeKeyword("TRANSACTION") || TakeKeyword("WORK");
    s->kind = TZIDSqlStatement::kRollback;
  } else {
    Fail("expected a statement");
  }
  // Checked once the kind is known, so EXPLAIN BEGIN, COMMIT or ROLLBACK is parsed fully and then
  // rejected.
  if (s->explain && (s->kind == TZIDSqlStatement::kBegin || s->kind == TZIDSqlStatement::kCommit ||
                     s->kind == TZIDSqlStatement::kRollback))
    Fail("EXPLAIN takes a query or a change");
  return s;
}

// A subquery is parsed as a full query, so it carries its own compounds, ORDER BY and LIMIT.
std::shared_ptr<TZIDSqlSubquery> TZIDSqlParser::ParseSubquery() { return ParseSelect(); }

std::shared_ptr<TZIDSqlSelect> TZIDSqlParser::ParseSelect() {
  // Brackets every query, including derived tables and subqueries, so the nesting depth counts
  // each level.
  EnterNesting();
  std::shared_ptr<TZIDSqlSelect> select = ParseSelectBody();
  LeaveNesting();
  return select;
}

std::shared_ptr<TZIDSqlSelect> TZIDSqlParser::ParseSelectBody() {
  auto select = std::make_shared<TZIDSqlSelect>();
  select->at = Peek();
  for (;;) {
    // Two tokens of lookahead: only "(" followed by SELECT or VALUES is a parenthesized operand.
    // Any other "(" goes to ParseCore and fails there.
    if (Peek().IsSymbol("(") && (Peek(1).Is("SELECT") || Peek(1).Is("VALUES"))) {
      // A parenthesized query as an operand of a compound: taken as a
      // derived table so its own ORDER BY and LIMIT stay with it.
      const TZIDSqlToken at = Take();
      // Builds the core as SELECT * FROM (query). In "(SELECT a FROM t ORDER BY a LIMIT 1) UNION
      // SELECT b FROM u", the first core reads a derived table whose LIMIT applies before the
      // union.
      TZIDSqlSelectCore core;
      TZIDSqlResultColumn star;
      star.text = "*";
      core.columns.push_back(std::move(star));
      TZIDSqlTableRef ref;
      ref.at = at;
      ref.select = ParseSelect();
      ExpectSymbol(")");
      core.from.push_back(std::move(ref));
      select->cores.push_back(std::move(core));
    } else {
      select->cores.push_back(ParseCore());
    }
    // Each pass pushes one core and, unless it breaks, one operator, so on return compounds has
    // one entry fewer than cores.
    if (TakeKeyword("UNION")) {
      select->compounds.push_back(TakeKeyword("ALL") ? TZIDSqlSelect::kUnionAll : TZIDSqlSelect::kUnion);
    } else if (TakeKeyword("INTERSECT")) {
      select->compounds.push_back(TZIDSqlSelect::kIntersect);
    } else if (TakeKeyword("EXCEPT")) {
      select->compounds.push_back(TZIDSqlSelect::kExcept);
    } else {
      break;
    }
  }
  // ORDER BY and LIMIT are parsed after the compound loop, so they belong to the whole query, not
  // its last core.
  if (TakeKeyword("ORDER")) {
    ExpectKeyword("BY");
    do {
      TZIDSqlOrderTerm term;
      term.expr = ParseExpr();  // a COLLATE is the expression's own
      if (TakeKeyword("DESC")) term.descending = true;
      else TakeKeyword("ASC");
      select->orderBy.push_back(std::move(term));
    } while (TakeSymbol(","));
  }
  if (TakeKeyword("LIMIT")) {
    select->limit = ParseExpr();
    if (TakeKeyword("OFFSET")) {
      select->offset = ParseExpr();
    } else if (TakeSymbol(",")) {
      // LIMIT skip, count
      select->offset = std::move(select->limit);
      select->limit = ParseExpr();
    }
  }
  return select;
}

TZIDSqlSelectCore TZIDSqlParser::ParseCore() {
  TZIDSqlSelectCore core;
  if (TakeKeyword("VALUES")) {
    do {
      ExpectSymbol("(");
      std::vector<TZIDSqlExprPtr> row;
      do row.push_back(ParseExpr());
      while (TakeSymbol(","));
      ExpectSymbol(")");
      // Each row is compared with the first row's width: "VALUES (1,2),(3)" fails on the second
      // row. A row always has at least one value here.
      if (!core.values.empty() && row.size() != core.values[0].size())
        Fail("all VALUES rows must have the same number of values");
      core.values.push_back(std::move(row));
    } while (TakeSymbol(","));
    return core;
  }
  ExpectKeyword("SELECT");
  if (TakeKeyword("DISTINCT")) core.distinct = true;
  else TakeKeyword("ALL");
  do {
    TZIDSqlResultColumn column;
    if (TakeSymbol("*")) {
      column.text = "*";
    } else if ((Peek().kind == TZIDSqlToken::kName || Peek().kind == TZIDSqlToken::kQuotedName) &&
               Peek(1).IsSymbol(".") && Peek(2).IsSymbol("*")) {
      column.starTable = Take().text;
      Take();
      Take();
      column.text = column.starTable + ".*";
    } else {
      column.expr = ParseExpr();
      column.text = ExpressionText(*column.expr);
      // After AS the alias may be a string literal or a name. Without AS, only a quoted name or a
      // non-reserved name is an alias, so a reserved word such as FROM is never swallowed as one.
      if (TakeKeyword("AS")) {
        if (Peek().kind == TZIDSqlToken::kText) column.alias = Take().text;
        else column.alias = ExpectName("a column alias");
      } else if (Peek().kind == TZIDSqlToken::kQuotedName ||
                 (Peek().kind == TZIDSqlToken::kName && !IsReserved(Peek().upper))) {
        column.alias = Take().text;
      }
    }
    core.columns.push_back(std::move(column));
  } while (TakeSymbol(","));
  if (TakeKeyword("FROM")) ParseFrom(core);
  else if (Peek().kind == TZIDSqlToken::kName && !IsReserved(Peek().upper)) Fail("expected FROM");
  if (TakeKeyword("WHERE")) core.where = ParseExpr();
  if (TakeKeyword("GROUP")) {
    ExpectKeyword("BY");
    do core.groupBy.push_back(ParseExpr());
    while (TakeSymbol(","));
  }
  if (TakeKeyword("HAVING")) core.having = ParseExpr();
  return core;
}

TZIDSqlTableRef TZIDSqlParser::ParseTableRef() {
  TZIDSqlTableRef ref;
  ref.at = Peek();
  if (TakeSymbol("(")) {
    // A parenthesized table reference must start a query; a parenthesized join list is not
    // accepted.
    if (!AtSubquery()) Fail("expected SELECT");
    ref.select = ParseSelect();
    ExpectSymbol(")");
  } else {
    ref.name = ExpectName("a table name");
  }
  // Same alias rule as result columns, except that no string literal is taken after AS.
  if (TakeKeyword("AS")) {
    ref.alias = ExpectName("an alias");
  } else if (Peek().kind == TZIDSqlToken::kQuotedName ||
             (Peek().kind == TZIDSqlToken::kName && !IsReserved(Peek().upper))) {
    ref.alias = Take().text;
  }
  return ref;
}

void TZIDSqlParser::ParseFrom(TZIDSqlSelectCore& core) {
  core.from.push_back(ParseTableRef());
  for (;;) {
    TZIDSqlTableRef::Join join;
    if (TakeSymbol(",")) {
      join = TZIDSqlTableRef::kCross;
    } else if (TakeKeyword("CROSS")) {
      ExpectKeyword("JOIN");
      join = TZIDSqlTableRef::kCross;
    } else if (TakeKeyword("INNER")) {
      ExpectKeyword("JOIN");
      join = TZIDSqlTableRef::kInner;
    } else if (TakeKeyword("LEFT")) {
      TakeKeyword("OUTER");
      ExpectKeyword("JOIN");
      join = TZIDSqlTableRef::kLeft;
    } else if (TakeKeyword("JOIN")) {
      join = TZIDSqlTableRef::kInner;
    } else if (Peek().Is("RIGHT") || Peek().Is("FULL") || Peek().Is("NATURAL")) {
      Fail("RIGHT, FULL and NATURAL joins are not supported");
    } else {
      return;
    }
    TZIDSqlTableRef ref = ParseTableRef();
    ref.join = join;
    if (TakeKeyword("ON")) {
      ref.on = ParseExpr();
      if (ref.join == TZIDSqlTableRef::kCross) ref.join = TZIDSqlTableRef::kInner;
    } else if (Peek().Is("USING")) {
      Fail("USING is not supported; write the condition with ON");
    } else if (join == TZIDSqlTableRef::kLeft) {
      Fail("expected ON");
    }
    core.from.push_back(std::move(ref));
  }
}

std::vector<std::string> TZIDSqlParser::ParseNameList() {
  std::vector<std::string> names;
  ExpectSymbol("(");
  // At least one name is required, so "()" fails at ExpectName.
  do names.push_back(ExpectName("a column name"));
  while (TakeSymbol(","));
  ExpectSymbol(")");
  return names;
}

bool TZIDSqlParser::IfExists() {
  // Nothing is consumed unless IF is next; once IF is taken, the rest of the phrase is required.
  if (!Peek().Is("IF")) return false;
  Take();
  ExpectKeyword("EXISTS");
  return true;
}

bool TZIDSqlParser::IfNotExists() {
  if (!Peek().Is("IF")) return false;
  Take();
  ExpectKeyword("NOT");
  ExpectKeyword("EXISTS");
  return true;
}

void TZIDSqlParser::ParseInsert(TZIDSqlStatement& s) {
  ExpectKeyword("INSERT");
  s.kind = TZIDSqlStatement::kInsert;
  if (Peek().Is("OR")) Fail("INSERT OR ... is not supported");
  ExpectKeyword("INTO");
  s.nameAt = Peek();
  s.name = ExpectName("a table name");
  // A "(" followed by SELECT is the query itself, not a column list: "INSERT INTO t (SELECT ...)"
  // goes on to ParseSelect.
  if (Peek().IsSymbol("(") && !Peek(1).Is("SELECT")) s.columnNames = ParseNameList();
  if (Peek().Is("DEFAULT")) {
    Take();
    ExpectKeyword("VALUES");
    // DEFAULT VALUES becomes a query with one VALUES core holding one empty row, so the insert
    // sees a single row with no values given.
    s.select = std::make_shared<TZIDSqlSelect>();
    s.select->cores.emplace_back();
    s.select->cores[0].values.emplace_back();
    return;
  }
  if (!Peek().Is("VALUES") && !Peek().Is("SELECT") && !Peek().IsSymbol("(")) Fail("expected VALUES or SELECT");
  s.select = ParseSelect();
}

void TZIDSqlParser::ParseUpdate(TZIDSqlStatement& s) {
  ExpectKeyword("UPDATE");
  s.kind = TZIDSqlStatement::kUpdate;
  if (Peek().Is("OR")) Fail("UPDATE OR ... is not supported");
  s.nameAt = Peek();
  s.name = ExpectName("a table name");
  ExpectKeyword("SET");
  do {
    std::string column = ExpectName("a column name");
    ExpectSymbol("=");
    // Assignments keep their written order; a column named twice is not rejected here.
    s.assignments.emplace_back(std::move(column), ParseExpr());
  } while (TakeSymbol(","));
  if (TakeKeyword("WHERE")) s.where = ParseExpr();
}

void TZIDSqlParser::ParseDelete(TZIDSqlStatement& s) {
  ExpectKeyword("DELETE");
  s.kind = TZIDSqlStatement::kDelete;
  ExpectKeyword("FROM");
  s.nameAt = Peek();
  s.name = ExpectName("a table name");
  if (TakeKeyword("WHERE")) s.where = ParseExpr();
}

void TZIDSqlParser::ParseCreate(TZIDSqlStatement& s) {
  ExpectKeyword("CREATE");
  // TEMP is read before the object kind. UNIQUE only peeks at INDEX, leaving the INDEX branch
  // below to take it.
  if (TakeKeyword("TEMP") || TakeKeyword("TEMPORARY")) s.temporary = true;
  if (TakeKeyword("UNIQUE")) {
    s.unique = true;
    if (!Peek().Is("INDEX")) Fail("expected INDEX");
  }
  if (TakeKeyword("TABLE")) {
    ParseCreateTable(s);
    return;
  }
  if (TakeKeyword("INDEX")) {
    // A temporary index is rejected, as the message says only TABLE or VIEW may be temporary.
    if (s.temporary) Fail("expected TABLE or VIEW");
    s.kind = TZIDSqlStatement::kCreateIndex;
    s.ifNotExists = IfNotExists();
    s.nameAt = Peek();
    s.name = ExpectName("an index name");
    ExpectKeyword("ON");
    s.onTable = ExpectName("a table name");
    ExpectSymbol("(");
    do {
      TZIDSqlIndexColumn c;
      c.name = ExpectName("a column name");
      if (TakeKeyword("COLLATE")) {
        const TZIDSqlToken at = Peek();
        const std::string collation = ExpectName("a collation name");
        // The collation is judged by the upper-cased token: NOCASE sets noCase, BINARY leaves it
        // false, and any other name fails at that token.
        if (at.upper == "NOCASE") c.noCase = true;
        else if (at.upper != "BINARY") RaiseSqlSyntaxError(at, "expected NOCASE or BINARY");
      }
      if (TakeKeyword("DESC")) c.descending = true;
      else TakeKeyword("ASC");
      s.indexColumns.push_back(c);
    } while (TakeSymbol(","));
    ExpectSymbol(")");
    return;
  }
  if (TakeKeyword("VIEW")) {
    s.kind = TZIDSqlStatement::kCreateView;
    s.ifNotExists = IfNotExists();
    s.nameAt = Peek();
    s.name = ExpectName("a view name");
    if (Peek().IsSymbol("(")) s.columnNames = ParseNameList();
    ExpectKeyword("AS");
    // The view's query text runs from the first token after AS to the end of the last token
    // consumed: "CREATE VIEW v AS SELECT 1;" stores "SELECT 1".
    const size_t start = Peek().offset;
    s.select = ParseSelect();
    const size_t end = tokens_[pos_ > 0 ? pos_ - 1 : 0].end;
    s.selectText = text_.substr(start, end - start);
    return;
  }
  Fail("expected TABLE, INDEX or VIEW");
}

void TZIDSqlParser::ParseCreateTable(TZIDSqlStatement& s) {
  s.kind = TZIDSqlStatement::kCreateTable;
  s.ifNotExists = IfNotExists();
  s.nameAt = Peek();
  s.name = ExpectName("a table name");
  ExpectSymbol("(");
  do {
    // A table constraint is known by its first keyword. A CONSTRAINT name is read and dropped,
    // PRIMARY KEY and UNIQUE lists are appended, and anything else fails.
    if (Peek().Is("PRIMARY") || Peek().Is("UNIQUE") || Peek().Is("CONSTRAINT") || Peek().Is("CHECK")) {
      if (TakeKeyword("CONSTRAINT")) ExpectName("a constraint name");
      if (TakeKeyword("PRIMARY")) {
        ExpectKeyword("KEY");
        s.primaryKeys.push_back(ParseNameList());
      } else if (TakeKeyword("UNIQUE")) {
        s.uniqueKeys.push_back(ParseNameList());
      } else {
        Fail("CHECK constraints are not supported");
      }
      continue;
    }
    TZIDSqlColumnDef c;
    c.at = Peek();
    c.name = ExpectName("a column name");
    c.typeName = ParseTypeName();
    // Column constraints may come in any order until a token that is none of them. A bare NULL is
    // accepted and changes nothing.
    for (;;) {
      if (TakeKeyword("CONSTRAINT")) ExpectName("a constraint name");
      if (TakeKeyword("NOT")) {
        ExpectKeyword("NULL");
        c.notNull = true;
      } else if (TakeKeyword("NULL")) {
      } else if (TakeKeyword("PRIMARY")) {
        ExpectKeyword("KEY");
        if (TakeKeyword("DESC")) Fail("a descending primary key is not supported");
        TakeKeyword("ASC");
        c.primaryKey = true;
      } else if (TakeKeyword("UNIQUE")) {
        c.unique = true;
      } else if (TakeKeyword("DEFAULT")) {
        c.hasDefault = true;
        const size_t start = Peek().offset;
        // DEFAULT takes one operand, not a full expression. In "DEFAULT 1 + 2" the "+" ends the
        // column, is not a ",", and so fails at the expected ")".
        c.defaultExpr = ParseOperand();
        // Same slicing as the statement text: from the operand's first token to the end of the
        // last token consumed.
        const size_t end = tokens_[pos_ > 0 ? pos_ - 1 : 0].end;
        c.defaultText = text_.substr(start, end - start);
      } else if (Peek().Is("CHECK") || Peek().Is("REFERENCES") || Peek().Is("COLLATE")) {
        Fail("this column constraint is not supported");
      } else {
        break;
      }
    }
    s.columns.push_back(std::move(c));
  } while (TakeSymbol(","));
  ExpectSymbol(")");
}

void TZIDSqlParser::ParseDrop(TZIDSqlStatement& s) {
  ExpectKeyword("DROP");
  if (TakeKeyword("TABLE")) s.kind = TZIDSqlStatement::kDropTable;
  else if (TakeKeyword("INDEX")) s.kind = TZIDSqlStatement::kDropIndex;
  else if (TakeKeyword("VIEW")) s.kind = TZIDSqlStatement::kDropView;
  else Fail("expected TABLE, INDEX or VIEW");
  // IF EXISTS comes after the object kind. Only DROP INDEX may then name its table with ON.
  s.ifExists = IfExists();
  s.nameAt = Peek();
  s.name = ExpectName("a name");
  if (s.kind == TZIDSqlStatement::kDropIndex && TakeKeyword("ON")) s.onTable = ExpectName("a table name");
}

}  // namespace zid
