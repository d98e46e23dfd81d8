#pragma once
#include <functional>
#include <string>
#include <vector>

namespace tavok {

class DbStream;

// Runs one configured check statement on a pooled connection of the
// database index appDbIndex: the texts are bound in order, then readRow
// reads the first row, when the result has one. The connection goes back
// with a commit after success and a rollback after an error.
// False when the pool gave no connection ("错误：获取数据库连接失败！"
// logged) or on a database error ("错误：" and the database error text
// logged); what readRow read before the error stays.
bool runCheckQuery(const std::string& sql, const std::vector<std::string>& texts,
                   const std::function<bool(DbStream&)>& readRow);

}  // namespace tavok
