/*
 * Picks the store behind the service: the embedded SQLite file when no database URL is given,
 * otherwise PostgreSQL through the given number of connections.
 */
#include "ServiceStore.h"

#include "PostgresServiceStore.h"
#include "SqliteServiceStore.h"

std::unique_ptr<ServiceStore> ServiceStore::create(const std::string& databaseUrl, int connections) {
    if (databaseUrl.empty()) return std::make_unique<SqliteServiceStore>();
    return std::make_unique<PostgresServiceStore>(databaseUrl, connections);
}
