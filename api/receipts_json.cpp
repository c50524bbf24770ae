/*
 * Turns goods receipts and supplier choices into ordered JSON for the route handlers. A list goes
 * through the single-receipt form, which writes its lines through line_json, so a key added to a
 * receipt or a line appears in the list and the single answer alike. The order of the assignments
 * is the order of the keys in the output.
 */
#include "api/receipts_json.h"

#include <nlohmann/json.hpp>

namespace tarvo::api::routes {
namespace {

using nlohmann::ordered_json;

template <class T>
ordered_json or_null(const std::optional<T>& v) {
  // Both branches are spelled as ordered_json because the conditional operator needs one common
  // type.
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

ordered_json line_json(const receipts_in::GoodsReceiptLine& l) {
  ordered_json j;
  j["id"] = l.id;
  j["variant_id"] = l.variant_id;
  j["product_name"] = l.product_name;
  j["shade"] = l.shade;
  j["size"] = l.size;
  j["barcode"] = or_null(l.barcode);
  j["qty"] = l.qty;
  j["expiry_date"] = or_null(l.expiry_date);
  j["batch_no"] = l.batch_no;
  j["sold"] = l.sold;
  j["cost"] = l.cost;
  return j;
}

}  // namespace

ordered_json goods_receipt_json(const receipts_in::GoodsReceipt& g) {
  ordered_json j;
  j["id"] = g.id;
  j["number"] = g.number;
  j["supplier_id"] = g.supplier_id;
  j["supplier_name"] = g.supplier_name;
  j["supplier_ref"] = g.supplier_ref;
  j["note"] = g.note;
  j["received_at"] = g.received_at;
  j["user_name"] = g.user_name;
  j["purchase_id"] = or_null(g.purchase_id);
  j["completed_at"] = or_null(g.completed_at);
  // Starts as an array so that a receipt without lines gives [] and not the null of a
  // default-built value.
  ordered_json lines = ordered_json::array();
  for (const auto& l : g.lines) lines.push_back(line_json(l));
  j["lines"] = std::move(lines);
  return j;
}

ordered_json goods_receipts_json(const std::vector<receipts_in::GoodsReceipt>& list) {
  ordered_json out = ordered_json::array();
  for (const auto& g : list) out.push_back(goods_receipt_json(g));
  return out;
}

ordered_json supplier_choices_json(const std::vector<receipts_in::SupplierChoice>& list) {
  ordered_json out = ordered_json::array();
  for (const auto& s : list) out.push_back(ordered_json{{"id", s.id}, {"name", s.name}});
  return out;
}

}  // namespace tarvo::api::routes
