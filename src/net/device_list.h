// The process-wide registry of found devices: records in order of arrival,
// at most one per MAC address; records without a MAC (all zero), at most one
// per device address. Records are blocks from the C allocator; the
// registry frees what it holds.
#pragma once

#include "net/proto.h"

struct devlist_node {
    devlist_node* next;
    device_info* record;
};

// 0, or -1 when the registry is already initialised.
int devlist_init();
// Frees every node and record; does nothing before devlist_init.
void devlist_clear();
// 0: stored and now owned by the registry; -1: refused, still the caller's
// (a record with the MAC, or without a MAC the address, of one held).
int devlist_add(device_info* record);
// Stores a copy of `record` made by the registry: 0, or -1 when it refused
// the record as devlist_add does or had no memory for the copy.
int devlist_add_copy(const device_info& record);
// The first node, or null. Takes no lock: readers run on the thread that adds.
devlist_node* devlist_first();
