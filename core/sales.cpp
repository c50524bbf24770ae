/*
 * Parks a device's open invoices in one UPDATE, whose EXISTS test passes over those without lines.
 */
#include "core/sales.h"

namespace tarvo::sales {

Status hold_device_open_invoices(Db& db, std::string_view device) {
  return db.exec(
      "UPDATE invoices SET status = 'held' WHERE device = ?1 AND status = 'open' "
      "AND EXISTS (SELECT 1 FROM invoice_lines l WHERE l.invoice_id = invoices.id)",
      device);
}

}  // namespace tarvo::sales
