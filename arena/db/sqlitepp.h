#pragma once

// The SQLite wrapper: sessions, statements, one-shots, transactions,
// binders, exceptions.

#include "arena/db/binders.h"
#include "arena/db/exception.h"
#include "arena/db/one_shot.h"
#include "arena/db/session.h"
#include "arena/db/statement.h"
#include "arena/db/transaction.h"
#include "arena/db/unicode.h"
