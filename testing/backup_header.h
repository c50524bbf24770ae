// testing/backup_header.h
//
// The header of a backup file as the tests seal it: fixed texts and
// counts, the plain size given.
#pragma once

#include <cstdint>
#include <string>

#include "core/backup/container.h"

namespace tarvo::testing {

inline backup::Header backup_header(std::uint64_t plain_size) {
  backup::Header h;
  h.created_at = "2026-03-01T10:00:00.000Z";
  h.kind = backup::BackupKind::DayClose;
  h.app_version = "1.1.1";
  h.schema_version = 30;
  h.shop_name = "محل الأمل";
  h.counts = {{"users", 2}, {"invoices", 7}};
  h.plain_size = plain_size;
  h.backup_private_wrapped = std::string(120, 'a');
  h.keys = {"2026-01-01T00:00:00.000Z", "00", "11", "22", "33"};
  return h;
}

}  // namespace tarvo::testing
