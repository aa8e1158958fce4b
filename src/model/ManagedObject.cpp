/*
 * Records report their changes to the owning store: markUpdated notes a change unless the record
 * is detached or deleted, and flags saved rows as updated.
 */
#include "model/ManagedObject.h"

#include "model/CoredataMgr.h"

ManagedObject::ManagedObject(Entity entity, int64_t objectID) : entity_(entity), objectID_(objectID) {}

ManagedObject::~ManagedObject() = default;

void ManagedObject::markUpdated() {
    if (!store_ || deleted_) return;
    store_->noteChanged(this);
    if (!inserted_) updated_ = true;
}

bool ManagedObject::saveUpdate() {
    if (store_) store_->saveSoon();
    return true;
}
