/*
 * Writes audit entries, reads them back by filter, and turns their codes and JSON details into the
 * Arabic words that people see. A query becomes Bounds and then one SELECT, shared by the paged
 * list and the Excel export; the list returns entries with their codes, while the export renders
 * its rows as it steps. The three entry points that read the log check the permission first,
 * whereas record and record_export leave that to their callers. The word tables are constant and
 * their lookups are built on first use and then only read, so the export's reading thread can
 * share them.
 */
#include "core/shop/audit.h"

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/base/money.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/files/excel.h"
#include "core/shop/rights.h"
#include "core/store/read_ahead.h"
#include "core/store/read_around.h"
#include "core/store/read_pages.h"

namespace tarvo::audit {
namespace {

using nlohmann::json;

// The label of each action code, used for the filter's choices and the export. A code without a
// row is shown as itself, so a new action still appears, only in raw form. Entries keep the code
// they were written with, so a row is needed for as long as the log may hold its code, even if
// nothing writes it any more.
constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
    {"auth.sign_in", "دخول"},
    {"auth.sign_out", "خروج (تغيير الكاشير)"},
    {"auth.auto_lock", "قفل تلقائي"},
    {"auth.failed", "رقم سري أو كلمة سر غلط"},
    {"auth.locked", "إيقاف الدخول 5 دقايق (محاولات غلط)"},
    {"auth.owner_set_up", "عمل كلمة سر صاحب المحل"},
    {"auth.password_changed", "تغيير كلمة السر"},
    {"auth.password_reset", "استرجاع كلمة السر بالكود"},
    {"auth.recovery_code_renewed", "كود استرجاع جديد"},
    {"user.created", "إضافة مستخدم"},
    {"user.renamed", "تغيير اسم مستخدم"},
    {"user.pin_set", "تغيير رقم سري لمستخدم"},
    {"user.permissions", "تغيير صلاحيات"},
    {"user.activated", "تفعيل مستخدم"},
    {"user.deactivated", "إيقاف مستخدم"},
    {"user.unlocked", "فك إيقاف مستخدم"},
    {"owner_pin.set", "تغيير رقم الموافقات"},
    {"override.pin_failed", "رقم موافقات غلط"},
    {"override.pin_locked", "إيقاف الموافقات 5 دقايق"},
    {"shop.update", "بيانات المحل"},
    {"settings.sales", "إعدادات البيع"},
    {"settings.stock", "إعدادات المخزون"},
    {"settings.lock", "القفل التلقائي"},
    {"settings.printer", "إعدادات الطابعة"},
    {"settings.receipt_logo", "لوجو الإيصال"},
    {"settings.stamp", "ختم المحل"},
    {"settings.stamp_usage", "استخدام الختم"},
    {"device.created", "إضافة جهاز"},
    {"device.updated", "تعديل جهاز"},
    {"device.paired", "ربط جهاز"},
    {"device.pairing_code", "كود ربط جديد"},
    {"device.revoked", "إلغاء ربط جهاز"},
    {"device.printer", "طابعة جهاز"},
    {"product.create", "إضافة منتج"},
    {"product.update", "تعديل منتج"},
    {"product.import", "استيراد أصناف"},
    {"barcode.generate", "عمل باركود"},
    {"price.bulk", "تغيير أسعار جماعي"},
    {"category.create", "إضافة فئة/ماركة"},
    {"category.rename", "تغيير اسم فئة/ماركة"},
    {"category.delete", "مسح فئة/ماركة"},
    {"brand.create", "إضافة فئة/ماركة"},
    {"brand.rename", "تغيير اسم فئة/ماركة"},
    {"brand.delete", "مسح فئة/ماركة"},
    {"stock.adjust", "تسوية مخزون"},
    {"stock.receive", "استلام بضاعة"},
    {"stock.count.start", "بدء جرد"},
    {"stock.count.apply", "تطبيق جرد"},
    {"stock.count.cancel", "إلغاء جرد"},
    {"receipt.recorded", "استلام بضاعة"},
    {"receipt.completed", "تكملة فاتورة استلام"},
    {"sale.cancelled", "إلغاء فاتورة"},
    {"sale.line_removed", "شيل صنف بعد المسح"},
    {"sale.qty_reduced", "تقليل كمية بعد المسح"},
    {"sale.price_changed", "تغيير سعر في الفاتورة"},
    {"sale.line_discount", "خصم على صنف"},
    {"sale.invoice_discount", "خصم على الفاتورة"},
    {"sale.expired_override", "بيع صنف منتهي"},
    {"sale.negative_stock", "بيع من غير رصيد"},
    {"sale.credit_beyond_limit", "آجل فوق الحد"},
    {"return.processed", "مرتجع"},
    {"returned_item.restocked", "مرتجع رجع المخزون"},
    {"returned_item.disposed", "مرتجع اتشال"},
    {"drawer.opened", "فتح الدرج"},
    {"shift.opened", "فتح اليوم"},
    {"shift.closed", "قفل اليوم"},
    {"shift.handover", "تسليم الدرج"},
    {"customer.created", "إضافة عميل"},
    {"customer.updated", "تعديل عميل"},
    {"customer.payment", "دفعة من عميل"},
    {"customers.exported", "تنزيل العملاء إكسل"},
    {"opening_balance.added", "رصيد قديم"},
    {"opening_balance.removed", "شيل رصيد قديم"},
    {"supplier.created", "إضافة مورد"},
    {"supplier.payment", "دفعة لمورد"},
    {"supplier.return", "مرتجع لمورد"},
    {"purchase.created", "فاتورة شراء"},
    {"report.exported", "تصدير تقرير"},
    {"audit.exported", "تنزيل سجل العمليات"},
    {"sale.edited", "تعديل فاتورة"},
    {"sale.reserved", "حجز فاتورة بعربون"},
    {"setup.test_sale", "بيعة تجربة"},
    {"setup.test_sale_deleted", "مسح بيعة التجربة"},
    {"quote.save", "حفظ عرض سعر"},
    {"quote.sent", "إرسال عرض سعر"},
    {"quote.cancel", "إلغاء عرض سعر"},
    {"quote.convert", "تحويل عرض سعر لفاتورة"},
    {"product.stop", "إيقاف منتج"},
    {"product.restore", "رجوع منتج"},
    {"product.delete", "مسح منتج"},
    {"product.delete_variants", "مسح أصناف من منتج"},
    {"price.review", "تغيير سعر بعد مراجعة"},
    {"price.review_kept", "إبقاء السعر بعد مراجعة"},
    {"batch.markdown", "تخفيض سعر دفعة"},
    {"count.export", "تنزيل ورقة جرد"},
    {"purchase.edited", "تعديل فاتورة شراء"},
    {"purchase_order.save", "حفظ أمر شراء"},
    {"purchase_order.sent", "إرسال أمر شراء"},
    {"purchase_order.cancel", "إلغاء أمر شراء"},
    {"voucher.customer_payout", "سند صرف لعميل"},
    {"voucher.supplier_refund", "سند قبض من مورد"},
    {"expense.add", "تسجيل مصروف"},
    {"expense.delete", "مسح مصروف"},
    {"treasury.move", "حركة خزنة"},
    {"partner.save", "حفظ شريك"},
    {"partner.remove", "شيل شريك"},
    {"account.add", "إضافة حساب"},
    {"account.update", "تعديل حساب"},
    {"accounting.settings", "إعدادات الحسابات"},
    {"accounting.reopen", "فتح فترة مقفولة"},
    {"journal.draft", "حفظ قيد مسودة"},
    {"journal.post", "ترحيل قيد"},
    {"journal.reverse", "عكس قيد"},
    {"journal.delete_draft", "مسح قيد مسودة"},
    {"cost_center.save", "حفظ مركز تكلفة"},
    {"fixed_asset.save", "حفظ أصل ثابت"},
    {"fixed_asset.dispose", "استبعاد أصل ثابت"},
    {"fixed_asset.delete", "مسح أصل ثابت"},
    {"tax.setup", "إعداد الضريبة"},
    {"dunning.levels", "مستويات المطالبة"},
    {"dunning.send", "إرسال مطالبة"},
    {"employee.add", "إضافة موظف"},
    {"employee.update", "تعديل موظف"},
    {"employee.schedule", "مواعيد موظف"},
    {"employee.repay", "سداد سلفة موظف"},
    {"employee_request.add", "طلب موظف"},
    {"employee_request.decide", "قرار في طلب موظف"},
    {"employee_request.pay", "صرف طلب موظف"},
    {"employee_request.cancel", "إلغاء طلب موظف"},
    {"attendance.mark", "تسجيل حضور"},
    {"payroll.create", "عمل كشف رواتب"},
    {"payroll.approve", "اعتماد كشف رواتب"},
    {"payroll.reopen", "فتح كشف رواتب تاني"},
    {"payroll.delete", "مسح كشف رواتب"},
    {"payroll.pay", "صرف رواتب"},
    {"payroll.settings", "إعدادات الرواتب"},
    {"insurance.pay", "سداد التأمينات"},
    {"backup.enabled", "تشغيل النسخ الاحتياطي"},
    {"backup.settings", "إعدادات النسخ الاحتياطي"},
    {"backup.cloud_switched", "تغيير النسخ على الإنترنت"},
    {"backup.restored", "استرجاع نسخة احتياطية"},
    {"import.recorded", "تسجيل ملف من برنامج قديم"},
    {"import.committed", "تطبيق بيانات من برنامج قديم"},
};

// The words of the details' keys; every key an entry writes has one.
constexpr std::pair<std::string_view, std::string_view> kKeyWords[] = {
    {"name", "الاسم"}, {"qty", "الكمية"}, {"before", "قبل"}, {"after", "بعد"}, {"item", "الصنف"},
    {"to", "إلى"}, {"from", "من"}, {"note", "ملاحظة"}, {"discount", "الخصم"}, {"amount", "المبلغ"},
    {"variant", "الصنف"}, {"total", "الإجمالي"}, {"n", "العدد"}, {"lines", "السطور"},
    {"what", "النوع"}, {"reason", "السبب"}, {"direction", "الاتجاه"}, {"batch", "الدفعة"},
    {"attempt", "محاولة رقم"}, {"as_of", "من تاريخ"}, {"via_pin", "بموافقة"}, {"variance", "الفرق"},
    {"unit_price", "السعر"}, {"unit_cost", "التكلفة"}, {"source", "المصدر"}, {"role", "الدور"},
    {"result", "النتيجة"}, {"removed", "اتشال"}, {"opening_float", "الفكّة"}, {"number", "رقم"},
    {"minutes", "دقايق"}, {"method", "طريقة الدفع"}, {"message", "الرسالة"}, {"ip", "العنوان"},
    {"expiry", "الصلاحية"}, {"expected_cash", "المفروض في الدرج"}, {"counted_cash", "اللي اتعدّ"},
    {"credit_limit", "حد الآجل"}, {"credit", "آجل"}, {"count", "العدد"}, {"cost", "التكلفة"},
    {"code", "الكود"}, {"barcode", "الباركود"}, {"approved_by", "وافق"}, {"rate_bps", "النسبة"},
    {"fee", "الرسوم"}, {"balance_before", "الرصيد قبل"}, {"balance_after", "الرصيد بعد"},
    {"price", "السعر"}, {"old_price", "السعر القديم"}, {"new_price", "السعر الجديد"},
    {"status", "الحالة"}, {"kind", "النوع"}, {"date", "التاريخ"}, {"month", "الشهر"},
    {"year", "السنة"}, {"mode", "الطريقة"}, {"level", "المستوى"}, {"channel", "اتبعت على"},
    {"deposit", "العربون"}, {"net", "الصافي"}, {"paid", "المدفوع"}, {"refund", "المرتجع"},
    {"cash", "كاش"}, {"card", "كارت"}, {"wallet", "محفظة"}, {"memo", "البيان"},
    {"category", "الفئة"}, {"salary", "المرتب"}, {"proceeds", "حصيلة البيع"}, {"days", "الأيام"},
    {"rows", "الصفوف"}, {"file_name", "الملف"}, {"phone", "التليفون"}, {"employee", "الموظف"},
    {"customer", "العميل"}, {"invoice", "الفاتورة"}, {"sale", "الفاتورة"},
    {"value", "القيمة"}, {"folder", "الفولدر"}, {"device", "الجهاز"}, {"holder", "مع"},
    {"cash_delta", "فرق الكاش"}, {"credit_delta", "فرق الآجل"}, {"share_bps", "النصيب"},
    {"not_sellable_qty", "الكمية اللي مش للبيع"}, {"life_months", "العمر بالشهور"},
    {"deposit_action", "العربون"}, {"paid_now", "المدفوع دلوقتي"}, {"on", "شغّال"},
    {"active", "شغّال"}, {"variants", "الأصناف"}, {"deleted", "اتمسح"}, {"stopped", "اتوقف"},
    {"rounding", "التقريب"}, {"changed", "اتغيّر"}, {"total_before", "الإجمالي قبل"},
    {"total_after", "الإجمالي بعد"}, {"paid_before", "المدفوع قبل"}, {"paid_after", "المدفوع بعد"},
    {"expired_pin", "بموافقة على صنف منتهي"}, {"credit_approved_by", "وافق على الآجل"},
    {"set", "اتحط"}, {"on_statements", "على كشوف الحساب"}, {"phone_changed", "التليفون اتغيّر"},
    {"overtime_rate_bps", "نسبة الإضافي"}, {"hours_per_day", "ساعات اليوم"},
    {"insurance_employee_bps", "تأمينات الموظف"}, {"insurance_employer_bps", "تأمينات صاحب العمل"},
    {"interval_hours", "كل كام ساعة"}, {"by", "عملها"}, {"created_at", "اتعملت في"},
    {"safety_copy", "نسخة الأمان"}, {"backup", "النسخة الاحتياطية"},
    {"positive_means", "الرصيد الموجب معناه"}, {"unusual_confirmed", "أكد الأرقام الغريبة"},
    {"bps", "التخفيض"}, {"default_rate_bps", "النسبة الأساسية"}, {"reversal", "القيد العكسي"},
    {"locked_through", "مقفول لحد"}, {"fiscal_start_month", "أول شهر في السنة المالية"},
    {"own", "لنفسه"}, {"purchase", "فاتورة الشراء"}, {"format", "الشكل"},
    {"paid_source", "اتصرف من"}, {"decision", "القرار"},
    // Lists and groups, left out of the line but named all the same.
    {"ids", "الأصناف"}, {"generated", "باركود اتعمل"}, {"week", "المواعيد"},
    {"summary", "الملخص"}, {"counts", "الأعداد"}, {"include", "اللي اتضاف"},
    {"parts", "الأجزاء"}, {"totals", "الإجماليات"}, {"takes", "اتاخد من الدفعات"},
};

// Keys never shown: internal references and fingerprints a reader has no use for.
constexpr std::string_view kHiddenKeys[] = {"id", "key", "sha256"};

// Keys whose whole-number values are piasters.
constexpr std::string_view kMoneyKeys[] = {
    "amount", "total", "discount", "unit_price", "unit_cost", "cost", "opening_float",
    "expected_cash", "counted_cash", "variance", "credit_limit", "before", "after", "fee",
    "balance_before", "balance_after", "price", "old_price", "new_price", "deposit", "net",
    "paid", "paid_now", "paid_before", "paid_after", "refund", "proceeds", "salary", "cash",
    "card", "wallet", "credit", "total_before", "total_after", "lines_total", "cash_delta",
    "credit_delta", "surplus_value", "shortage_value", "expired_value", "diff_value"};

// Actions whose "before" and "after" are plain numbers, not amounts.
constexpr std::string_view kPlainBeforeAfter[] = {"settings.lock"};
// Actions whose "from" and "to" are amounts (a price changed), not counts.
constexpr std::string_view kMoneyFromTo[] = {"sale.price_changed"};

// The words of the program's own enumeration values (sources, methods,
// roles, statuses, kinds), shown in place of their codes.
constexpr std::pair<std::string_view, std::string_view> kValueWords[] = {
    {"cash", "كاش"}, {"card", "كارت"}, {"wallet", "محفظة"}, {"credit", "آجل"},
    {"exchange", "استبدال"}, {"bank", "البنك"}, {"drawer", "درج الكاشير"},
    {"treasury", "الخزنة"}, {"owner", "صاحب المحل"}, {"cashier", "كاشير"}, {"pin", "رقم سري"},
    {"password", "كلمة سر"}, {"recovery", "كود الاسترجاع"}, {"pending", "مستني"},
    {"approved", "موافق عليه"}, {"rejected", "مرفوض"}, {"paid", "اتصرف"},
    {"cancelled", "اتلغى"}, {"draft", "مسودة"}, {"posted", "مترحّل"}, {"held", "متعلّقة"},
    {"completed", "مدفوعة"}, {"simple", "بسيط"}, {"advanced", "متقدم"}, {"in", "داخل"},
    {"out", "خارج"}, {"restock", "رجع المخزون"}, {"dispose", "اتشال"}, {"payroll", "الرواتب"},
    {"opening", "رصيد قديم"}, {"whatsapp", "واتساب"}, {"print", "ورق"},
    // Opening balances and balance imports.
    {"owes_us", "عليه فلوس لينا"}, {"we_owe", "ليه فلوس عندنا"},
    // Stock adjustments: the way and the reason.
    {"add", "زيادة"}, {"remove", "نقص"}, {"damaged", "تالف"}, {"expired", "منتهي الصلاحية"},
    {"lost", "ضايع"}, {"sample", "عينة"}, {"found", "لقيناه"}, {"correction", "تصحيح"},
    {"other", "سبب تاني"},
    // Staff: employee states, attendance, requests.
    {"active", "شغّال"}, {"suspended", "موقوف"}, {"left", "ساب الشغل"}, {"present", "حاضر"},
    {"half", "نص يوم"}, {"absent", "غايب"}, {"leave", "إجازة"}, {"off", "يوم راحة"},
    {"advance", "سلفة"}, {"expense", "مصروف"}, {"overtime", "ساعات إضافي"},
    // Treasury moves.
    {"capital_cash", "رأس مال كاش"}, {"capital_goods", "رأس مال بضاعة"},
    {"withdrawal", "مسحوبات"}, {"drawer_in", "من الدرج للخزنة"},
    {"drawer_out", "من الخزنة للدرج"}, {"adjustment", "تسوية"},
    // A cancelled reservation's deposit.
    {"refund", "اترجع للعميل"}, {"keep", "فضل للمحل"},
    // Bulk price changes.
    {"fixed", "مبلغ ثابت"}, {"percent", "نسبة"}, {"pound", "لأقرب جنيه"},
    {"five_pounds", "لأقرب 5 جنيه"}, {"none", "من غير تقريب"},
    // Files brought from another program; report files.
    {"items", "أصناف"}, {"customers", "عملاء"}, {"suppliers", "موردين"},
    {"own_export", "ملف من البرنامج ده"}, {"xlsx", "ملف إكسل"}, {"pdf", "ملف بي دي إف"},
};
// Keys whose text values are such enumeration words.
constexpr std::string_view kEnumKeys[] = {
    "source", "method", "role", "status", "direction", "mode", "channel", "paid_source",
    "decision", "kind", "deposit_action", "rounding", "positive_means", "what", "format"};
// A stock adjustment's reason is a code; other actions' reasons are typed.
constexpr std::pair<std::string_view, std::string_view> kActionEnumKeys[] = {
    {"stock.adjust", "reason"}};

// The things entries are about, with their number: "حركة خزنة 5". The
// second word stands when the entry names no one thing.
struct EntityWords {
  // The code as stored in the entry. id_word also compares it with a details key whose "_id" was
  // cut off.
  std::string_view entity;
  // Stands before an id, or before the name of a settings part or a report.
  std::string_view word;
  std::string_view alone;
};
// A row here affects details as well as the entity column: with "batch" listed, the key "batch_id"
// with 7 reads "دفعة 7", while an id whose thing has no row is left out of the line. The table is
// searched from the top and the first match is used.
constexpr EntityWords kEntityWords[] = {
    {"product", "منتج", "المنتجات"}, {"variant", "صنف", "الأصناف"},
    {"category", "فئة", "الفئات"}, {"brand", "ماركة", "الماركات"},
    {"treasury_move", "حركة خزنة", "الخزنة"}, {"partner", "شريك", "الشركاء"},
    {"shift", "وردية", "الوردية"}, {"expense", "مصروف", "المصروفات"},
    {"quotation", "عرض سعر", "عروض الأسعار"}, {"invoice", "فاتورة", "الفواتير"},
    {"returned_item", "صنف مرتجع", "المرتجع المعزول"}, {"customer", "عميل", "العملاء"},
    {"supplier", "مورد", "الموردين"}, {"employee_request", "طلب موظف", "طلبات الموظفين"},
    {"employee", "موظف", "الموظفين"}, {"payroll_run", "كشف رواتب", "الرواتب"},
    {"insurance", "تأمينات", "التأمينات"}, {"cost_center", "مركز تكلفة", "مراكز التكلفة"},
    {"shop_profile", "بيانات المحل", "بيانات المحل"}, {"test_sale", "بيعة تجربة", "بيعة التجربة"},
    {"backup", "نسخة احتياطية", "النسخ الاحتياطي"}, {"import", "ملف مستورد", "الملفات المستوردة"},
    {"stock_count", "جرد", "الجرد"}, {"batch", "دفعة", "الدفعات"}, {"account", "حساب", "الحسابات"},
    {"journal_entry", "قيد", "القيود"}, {"fixed_asset", "أصل ثابت", "الأصول الثابتة"},
    {"device", "جهاز", "الأجهزة"}, {"user", "مستخدم", "المستخدمين"},
    {"goods_receipt", "استلام بضاعة", "استلام البضاعة"}, {"purchase", "فاتورة شراء", "المشتريات"},
    {"purchase_order", "أمر شراء", "أوامر الشراء"}, {"report", "تقرير", "التقارير"},
    {"drawer", "درج", "الدرج"}, {"audit", "سجل العمليات", "سجل العمليات"},
    {"settings", "إعدادات", "الإعدادات"},
};
// The parts of the settings and the reports, named by their codes.
constexpr std::pair<std::string_view, std::string_view> kSettingsWords[] = {
    {"sales", "البيع"}, {"stock", "المخزون"}, {"security", "القفل التلقائي"},
    {"printer", "الطابعة"}, {"receipt", "لوجو الإيصال"}, {"stamp", "الختم"},
    {"dunning", "المطالبة"}, {"payroll", "الرواتب"}, {"backup", "النسخ الاحتياطي"},
    {"accounting", "الحسابات"}, {"tax", "الضريبة"},
};
// These codes begin with a capital and are matched exactly; "sales" would not be found here and
// would be shown as it stands.
constexpr std::pair<std::string_view, std::string_view> kReportWords[] = {
    {"Sales", "المبيعات"}, {"Cashiers", "الكاشيرية"}, {"Categories", "الفئات"},
    {"Brands", "الماركات"}, {"Items", "الأصناف"}, {"DeadStock", "البضاعة الراكدة"},
    {"Expiring", "الأصناف اللي قربت تخلص صلاحيتها"}, {"Valuation", "قيمة المخزون"},
    {"CustomerDebts", "ديون العملاء"}, {"SupplierDebts", "ديون الموردين"},
};

// The headings of the action filter's groups, by the code before the dot.
constexpr std::pair<std::string_view, std::string_view> kGroupWords[] = {
    {"auth", "الدخول والخروج"}, {"user", "المستخدمين"}, {"owner_pin", "رقم الموافقات"},
    {"override", "موافقات صاحب المحل"}, {"shop", "بيانات المحل"}, {"settings", "الإعدادات"},
    {"device", "الأجهزة"}, {"product", "المنتجات"}, {"barcode", "الباركود"},
    {"price", "الأسعار"}, {"category", "الفئات"}, {"brand", "الماركات"}, {"stock", "المخزون"},
    {"receipt", "استلام البضاعة"}, {"sale", "البيع"}, {"return", "المرتجعات"},
    {"returned_item", "المرتجع المعزول"}, {"drawer", "الدرج"}, {"shift", "الوردية وقفل اليوم"},
    {"customer", "العملاء"}, {"customers", "تنزيل العملاء"}, {"opening_balance", "الأرصدة القديمة"},
    {"supplier", "الموردين"}, {"purchase", "المشتريات"}, {"report", "التقارير"},
    {"audit", "سجل العمليات"}, {"setup", "بداية البرنامج"}, {"quote", "عروض الأسعار"},
    {"batch", "الدفعات"}, {"count", "أوراق الجرد"}, {"purchase_order", "أوامر الشراء"},
    {"voucher", "السندات"}, {"expense", "المصروفات"}, {"treasury", "الخزنة"},
    {"partner", "الشركاء"}, {"account", "دليل الحسابات"}, {"accounting", "إعدادات الحسابات"},
    {"journal", "القيود"}, {"cost_center", "مراكز التكلفة"}, {"fixed_asset", "الأصول الثابتة"},
    {"tax", "الضريبة"}, {"dunning", "المطالبات"}, {"employee", "الموظفين"},
    {"employee_request", "طلبات الموظفين"}, {"attendance", "الحضور"}, {"payroll", "الرواتب"},
    {"insurance", "التأمينات"}, {"backup", "النسخ الاحتياطي"}, {"import", "ملفات برنامج قديم"},
};
// A plain walk, used for the lists of one to three codes; the longer key lists are hashed in Codes
// instead.
template <class T, std::size_t N>
bool among(const T (&list)[N], std::string_view v) {
  return std::find(std::begin(list), std::end(list), v) != std::end(list);
}

// Returns the code itself when the table has no word for it. The view then points at the caller's
// text, so it may be kept no longer than that text; a word that is found lies in a constant table.
std::string_view word_of(std::span<const std::pair<std::string_view, std::string_view>> words,
                         std::string_view code) {
  for (const auto& [c, w] : words)
    if (c == code) return w;
  return code;
}

// A word table hashed once: an export renders tens of thousands of details,
// each with several keys.
class Words {
 public:
  // The map holds views, not copies, so the table given must outlive the object. The tables passed
  // in this code are constants and meet that.
  explicit Words(std::span<const std::pair<std::string_view, std::string_view>> words) {
    map_.reserve(words.size());
    for (const auto& [c, w] : words) map_.try_emplace(c, w);  // the first of a code stands
  }
  // An unknown code comes back as given, which lets text without a word pass through unchanged. As
  // in word_of, the view then points at the argument.
  std::string_view operator()(std::string_view code) const {
    auto it = map_.find(code);
    return it == map_.end() ? code : it->second;
  }

 private:
  std::unordered_map<std::string_view, std::string_view> map_;
};

class Codes {
 public:
  // Keeps views into the table as Words does, with the same demand on its lifetime.
  explicit Codes(std::span<const std::string_view> codes) : set_(codes.begin(), codes.end()) {}
  bool has(std::string_view code) const { return set_.contains(code); }

 private:
  std::unordered_set<std::string_view> set_;
};

// A local static is built by the first call, once even if two threads arrive together. Later calls
// from the export's reading thread or elsewhere only read it. The three functions below work the
// same way.
const Words& key_words() {
  static const Words w(kKeyWords);
  return w;
}
const Words& value_words() {
  static const Words w(kValueWords);
  return w;
}
const Codes& money_keys() {
  static const Codes c(kMoneyKeys);
  return c;
}
const Codes& enum_keys() {
  static const Codes c(kEnumKeys);
  return c;
}

// The currency after an amount, joined by a no-break space so that a line
// never ends between them.
constexpr std::string_view kCurrency = "\u00a0ج.م";

std::string pounds(std::int64_t piasters) {
  std::string plain = money::format_plain(piasters);
  // Thousands grouped as on the screens: "3,917,930" piasters -> "39,179.30".
  std::size_t dot = plain.find('.');
  // The sign is not a digit to group: for "-500.00" the dot is at 4 and the start at 1, so the
  // loop does not run and no comma lands after the minus.
  std::size_t start = plain.starts_with('-') ? 1 : 0;
  // Goes from the dot to the left, so an insertion never shifts a position still to come.
  // "1234567.00" has its dot at 7: commas go in at 4 and then at 1, giving "1,234,567.00".
  for (std::size_t i = dot; i > start + 3; i -= 3) plain.insert(i - 3, ",");
  return plain + std::string(kCurrency);
}

// Basis points as a percent: 2500 -> "25%", 1250 -> "12.5%".
std::string percent(std::int64_t bps) {
  // The magnitude is taken in unsigned arithmetic because negating the smallest signed value would
  // overflow. The sign is put back as text below, so -1250 gives "-12.5%" and the division never
  // sees a negative number.
  std::uint64_t m = bps < 0 ? ~static_cast<std::uint64_t>(bps) + 1 : static_cast<std::uint64_t>(bps);
  std::string out = (bps < 0 ? "-" : "") + std::to_string(m / 100);
  // A last digit of zero is dropped, otherwise two digits are written with their leading zero:
  // 1205 gives ".05" and so "12.05%", which without the padding would read as 12.5%. Whole
  // percents get no fraction at all.
  if (m % 100 != 0) out += m % 10 == 0 ? fmt::format(".{}", m % 100 / 10) : fmt::format(".{:02}", m % 100);
  return out + "%";
}

// The word of the thing a "<thing>_id" key points at; empty for an id the
// owner has no name for. An invoice is known by its number, not its row id.
std::string_view id_word(std::string_view key) {
  // The key must end in "_id", which details_of checks before it calls: "customer_id" leaves
  // "customer". "invoice" is settled before the loop because it has a row there that would match,
  // and "opening" because it has none.
  std::string_view thing = key.substr(0, key.size() - 3);
  if (thing == "invoice") return {};
  if (thing == "opening") return "رصيد قديم";
  for (const auto& w : kEntityWords)
    if (w.entity == thing) return w.word;
  return {};
}

// The name alone makes a key a rate: a new key such as "late_bps" is shown as a percent without a
// row in a table.
bool bps_key(std::string_view key) { return key == "bps" || key.ends_with("_bps"); }

// Tells whether a text value is a program code to translate or words to show as typed. The action
// matters for "reason": "damaged" in a stock.adjust entry becomes its Arabic word, while the same
// word typed as the reason of another action stays as it is.
bool enum_key(std::string_view action, std::string_view key) {
  if (enum_keys().has(key)) return true;
  for (const auto& [a, k] : kActionEnumKeys)
    if (a == action && k == key) return true;
  return false;
}

// The most entries one export holds. They are read newest first, so when more match, the oldest
// are the ones left out.
constexpr std::size_t kExportRows = 50'000;

// Invalid UTF-8 inside a details value must not lose the entry.
std::string compact(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

// A query brought into the form the statement needs: trimmed text, day limits as UTC times, and an
// action filter that is an exact code or a prefix, not both. Empty text or no value means no
// filter.
struct Bounds {
  // Exclusive: entries have a smaller id than this.
  std::int64_t before;
  std::optional<std::int64_t> user_id;
  std::string exact;
  std::string prefix;
  std::string device;
  // Inclusive, while the end below is exclusive. Both are compared as text with the stored times.
  std::optional<std::string> from;
  std::optional<std::string> to;
};

Bounds bounds_of(const AuditQuery& q) {
  Bounds b;
  // Without a page cursor the limit is the largest integer, so the walk starts at the newest
  // entry.
  b.before = q.before_id.value_or(std::numeric_limits<std::int64_t>::max());
  b.user_id = q.user_id;
  std::string action = std::string(text::trim(q.action));
  // A trailing dot asks for a whole group: "sale." takes in "sale.cancelled" and "sale.edited".
  // The dot is kept in the prefix, because "return" without it would also match
  // "returned_item.restocked".
  if (action.ends_with('.')) b.prefix = std::move(action);
  else b.exact = std::move(action);
  b.device = std::string(text::trim(q.device));
  using namespace std::chrono;
  if (q.from) b.from = time::cairo_day_start_utc(*q.from);
  // The last day is wanted whole, so the limit is the start of the day after it; going through
  // sys_days turns 31 March into 1 April. Taking the next day's own start in Cairo, instead of
  // adding 24 hours, stays right on days when the clock changes.
  if (q.to) b.to = time::cairo_day_start_utc(year_month_day(sys_days(*q.to) + days(1)));
  return b;
}

// Only the filters given go into the statement, so that each shape can seek
// the index of its filter (user, action, device: each with the id) and walk
// it newest first, one cached statement a shape. A prefix of action codes
// and the dates are tested on the entries as the walk meets them (the unary
// "+" keeps the dates off their index): an index of either would give the
// entries out of id order, to be sorted all before the first page. The
// period's smallest and largest ids, read first off the index of the times
// alone, bound the walk to the ids the period spans (a clock set back may
// leave other entries among them: the dates are still tested).
Result<Stmt> select_entries(Db& db, const Bounds& b, std::int64_t page) {
  // The walk covers ids from lowest up to, but not including, before; the period can only narrow
  // that range.
  std::int64_t before = b.before, lowest = 0;
  // An end of the period that the whole log is inside of leaves no entry
  // out: the span is read only for the ends that do (two seeks tell).
  bool from_cuts = false, to_cuts = false;
  if (b.from || b.to) {
    // Two subqueries instead of one SELECT with both: SQLite answers a lone min or max with a seek
    // of the index, but walks the index when both stand in one query.
    TRY(Stmt ends, db.cached("SELECT (SELECT min(at) FROM audit_log), (SELECT max(at) FROM audit_log)"));
    TRY(bool row, ends.next());
    // An empty log gives NULL for both ends. Neither flag is set then, and the main statement
    // simply finds nothing.
    if (row && !ends.is_null(0)) {
      // The start leaves something out only if it is later than the oldest entry. The end is
      // exclusive, so below, an entry stored at exactly that time counts as cut off, hence the
      // "<=".
      from_cuts = b.from && *b.from > ends.text_view(0);
      to_cuts = b.to && *b.to <= ends.text_view(1);
    }
  }
  // Decides only whether the id range is looked up. The tests on the times go into the statement
  // whenever a date was given.
  const bool dated = from_cuts || to_cuts;
  if (dated) {
    // The ids the period spans, in one walk of the index of the times.
    const char* period = from_cuts && to_cuts ? "at >= ?1 AND at < ?2" : from_cuts ? "at >= ?1" : "at < ?1";
    TRY(Stmt span, db.cached(std::string("SELECT min(id), max(id) FROM audit_log WHERE ") + period));
    if (from_cuts && to_cuts) {
      TRY(span.bind(*b.from, *b.to));
    } else {
      // Exactly one of the flags is set on this path, so the end that does not cut is not bound.
      TRY(span.bind(from_cuts ? *b.from : *b.to));
    }
    TRY(bool row, span.next());
    // min and max over no rows still return one row, holding NULLs, so an empty period shows up as
    // missing values and not as a missing row.
    const auto lo = row ? span.opt_i64(0) : std::nullopt;
    const auto hi = row ? span.opt_i64(1) : std::nullopt;
    if (lo && hi) {
      // If the period spans ids 120 to 480, the walk takes ids from 120 and below 481. A later
      // page with its cursor at 300 keeps 300, as the smaller limit wins.
      lowest = *lo;
      before = std::min(before, *hi + 1);
    } else {
      // No id is both below 0 and at least 0, so the ordinary statement returns no rows and
      // callers need no separate case.
      before = lowest = 0;  // nothing in the period
    }
  }
  // The parameters are numbered, so a filter that is left out does not shift the others, and the
  // same bind call serves the different shapes. The column order is relied on by entry_of and
  // write_workbook, which read by position.
  std::string sql =
      "SELECT id, at, user_id, user_name, device, action, entity, entity_id, details "
      "FROM audit_log WHERE id < ?1";
  if (dated) sql += " AND id >= ?9";
  if (b.user_id) sql += " AND user_id = ?2";
  if (!b.exact.empty()) sql += " AND action = ?3";
  // Compares the characters as they are. In a LIKE pattern the underscore of "owner_pin." would
  // stand for any character.
  if (!b.prefix.empty()) sql += " AND substr(action, 1, length(?4)) = ?4";
  if (!b.device.empty()) sql += " AND device = ?5";
  if (b.from) sql += " AND +at >= ?6";
  if (b.to) sql += " AND +at < ?7";
  // The LIMIT uses ?8 in all shapes, which keeps numbers 1 to 8 valid to bind even where a
  // filter's own number does not occur.
  sql += " ORDER BY id DESC LIMIT ?8";
  TRY(Stmt st, db.cached(sql));
  // ?9 exists only in a dated statement, and SQLite rejects a value for a number beyond the
  // highest one used, so the two cases bind separately.
  if (dated) {
    TRY(st.bind(before, b.user_id, b.exact, b.prefix, b.device, b.from, b.to, page, lowest));
  } else {
    TRY(st.bind(before, b.user_id, b.exact, b.prefix, b.device, b.from, b.to, page));
  }
  return st;
}

// The numbers follow the column list in select_entries and must change together with it.
AuditEntry entry_of(const Stmt& st) {
  AuditEntry e;
  e.id = st.i64(0);
  e.at = st.text(1);
  e.user_id = st.opt_i64(2);
  e.user_name = st.text(3);
  e.device = st.text(4);
  e.action = st.text(5);
  e.entity = st.text(6);
  e.entity_id = st.text(7);
  json d = json::parse(st.text_view(8), nullptr, /*allow_exceptions=*/false);
  // Unreadable details become the JSON text "null", so the field holds valid JSON in any case;
  // details_text turns that into an empty line. Readable ones are written again without spare
  // whitespace.
  e.details = d.is_discarded() ? "null" : compact(d);
  return e;
}

// Collects at most page entries in memory. A step that fails drops what was read and returns the
// error, so a caller does not get part of a page.
Result<std::vector<AuditEntry>> read_entries(Db& db, const Bounds& b, std::int64_t page) {
  TRY(Stmt st, select_entries(db, b, page));
  std::vector<AuditEntry> out;
  for (;;) {
    TRY(bool row, st.next());
    if (!row) break;
    out.push_back(entry_of(st));
  }
  return out;
}

// "%Y-%m-%d %H:%M:%S" on the Cairo wall clock; none for an unreadable time.
std::optional<std::string> cairo_wall_clock(std::string_view stored) {
  using namespace std::chrono;
  auto t = time::parse_rfc3339(stored);
  if (!t) return std::nullopt;
  // Fractions of a second are cut off, so 14:05:09.870 gives 14:05:09. The day is taken from the
  // local time and not from UTC: 23:30 UTC is already the next day in Cairo, and the date has to
  // say so.
  auto local = floor<seconds>(time::to_cairo_naive(floor<milliseconds>(t->utc)));
  auto day = floor<days>(local);
  year_month_day d{day};
  hh_mm_ss hms{local - day};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(d.year()),
                     static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

// The writer refuses longer cells; one huge entry must not block the export.
std::string fit_cell(std::string text) {
  // Length is counted in code points, not bytes: an Arabic letter takes two bytes in UTF-8 but
  // counts once here.
  if (text::code_points(text) <= excel::kMaxCellChars) return text;
  static constexpr std::string_view kMark = "…";
  // One place is kept free for the mark, so the shortened text is exactly as long as the limit
  // allows.
  std::size_t keep = excel::kMaxCellChars - 1, i = 0, count = 0;
  while (i < text.size() && count < keep) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The first byte tells how long a character is: below 0x80 one byte, below 0xE0 two, below
    // 0xF0 three, otherwise four. Moving by whole characters keeps the cut from splitting one.
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++count;
  }
  // A sequence broken off at the end of the text can carry i past the last byte. Without the min
  // the resize would then lengthen the text with zero bytes.
  text.resize(std::min(i, text.size()));
  text += kMark;
  return text;
}

std::string details_of(std::string_view action, const json& d, std::size_t limit);

// Enough rows a block that handing one over costs nothing beside its cells.
constexpr std::size_t kExportBlockRows = 512;

// The sheet's rows are rendered on the reading thread as the statement
// steps and deflated into the workbook on this one, a block at a time: the
// export holds a few blocks of rows, never all of them.
Result<ExportFile> write_workbook(Stmt& st) {
  // Rows go out in order, so the headings in row 0 are written before the reading starts.
  TRY(auto wb, excel::Workbook::create_row_by_row());
  TRY(auto sheet, wb.add_sheet("سجل العمليات"));
  TRY(sheet.right_to_left());
  TRY(auto bold, wb.add_format({.bold = true}));
  constexpr std::array<std::string_view, 7> kHeaders{
      "التاريخ والوقت (القاهرة)", "المستخدم", "الجهاز", "العملية", "الكود", "على", "التفاصيل"};
  for (std::uint16_t c = 0; c < kHeaders.size(); ++c) TRY(sheet.write_string(0, c, kHeaders[c], bold));
  TRY(sheet.set_column_width(0, 20));
  TRY(sheet.set_column_width(3, 28));
  TRY(sheet.set_column_width(6, 60));
  // One block for each slot of the read-ahead, made up front and reused. The two callbacks receive
  // the slot's number and find the block by it, so the vector must not change size while they run.
  std::vector<excel::RowBlock> blocks(kReadAheadBlocks, excel::RowBlock(sheet));
  // Row 0 holds the headings, so entries begin at 1.
  std::uint32_t next_row = 1;  // the reading thread's
  TRY(read_ahead(
      st, kExportBlockRows,
      [&](std::size_t blk, std::size_t i, const Stmt& s) {
        auto& block = blocks[blk];
        // The first row of a block wipes what its previous round left. Without this, rows already
        // written would be handed to the sheet again.
        if (i == 0) block.clear();
        block.start_row(next_row++);
        // A view into the statement's current row, good until the next step; it is used only
        // within this call.
        const std::string_view action = s.text_view(5);
        // A time that can't be read leaves the cell empty and the rest of the row is still
        // written.
        block.write_string(0, cairo_wall_clock(s.text_view(1)).value_or(""));
        block.write_string(1, s.text_view(3));
        block.write_string(2, s.text_view(4));
        block.write_string(3, action_label(action));
        block.write_string(4, action);
        block.write_string(5, entity_text(s.text_view(6), s.text_view(7)));
        // Parsed once; unreadable details say nothing.
        json d = json::parse(s.text_view(8), nullptr, /*allow_exceptions=*/false);
        block.write_string(6, d.is_discarded() ? std::string()
                                               : fit_cell(details_of(action, d, kAllParts)));
      },
      [&](std::size_t blk, std::size_t) { return sheet.write_rows(blocks[blk]); }));
  TRY(auto bytes, wb.save());
  // next_row is one past the last row written, so after 3 entries it is 4 and the count is 3. The
  // reading has ended by now, so this thread may read the variable.
  return ExportFile{std::move(bytes), static_cast<std::int64_t>(next_row - 1)};
}

// Builds one line of "word: value" parts joined by " · ". For stock.adjust,
// {"qty":3,"reason":"damaged"} reads "الكمية: 3 · السبب: تالف". The parts stand in alphabetical
// order of their keys, since the json type keeps objects sorted, and not in the order the writer
// gave them.
std::string details_of(std::string_view action, const json& d, std::size_t limit) {
  // Details need not be an object: null says nothing, a plain string is shown as it is, and a list
  // or a number appears as JSON text.
  if (d.is_null()) return "";
  if (d.is_string()) return d.get<std::string>();
  if (!d.is_object()) return compact(d);
  // Both depend on the action alone, so they are worked out once before the loop.
  const bool plain_before_after = among(kPlainBeforeAfter, action);
  const bool money_from_to = among(kMoneyFromTo, action);
  std::string out;
  std::size_t parts = 0;
  for (const auto& [key, value] : d.items()) {
    // parts grows only where text is added, so skipped keys do not use up the limit, and a limit
    // of 0 gives an empty line.
    if (parts == limit) break;
    if (value.is_null() || value.is_object() || value.is_array()) continue;
    // An empty text would leave a word with nothing after the colon. The reference avoids copying
    // the string for this test.
    if (value.is_string() && value.get_ref<const std::string&>().empty()) continue;
    if (among(kHiddenKeys, key)) continue;
    // {"customer_id":12} reads "عميل 12", without a colon. The bare key "id" does not end in "_id"
    // and is already dropped as hidden.
    if (key.ends_with("_id")) {
      // The thing an id points at, as the entity column names it.
      auto word = id_word(key);
      // An id without a word, or one that is not a whole number, is left out without counting as a
      // part.
      if (word.empty() || !value.is_number_integer()) continue;
      if (parts++ > 0) out += " · ";
      out += fmt::format("{} {}", word, value.get<std::int64_t>());
      continue;
    }
    std::string text;
    // The same key can mean different things by action. A "before" of 500 is "5.00" pounds in most
    // entries but stays "500" for settings.lock, and "from" 2500 is a plain number except for
    // sale.price_changed, where it reads "25.00" pounds.
    const bool money_key =
        (money_keys().has(key) && !(plain_before_after && (key == "before" || key == "after"))) ||
        (money_from_to && (key == "from" || key == "to"));
    // The branches go by key and by type of value together. A money key that holds text is not
    // divided by 100 but falls to the string branch, as the amount of price.bulk does.
    if (value.is_boolean()) {
      text = value.get<bool>() ? "أيوه" : "لأ";
    } else if (money_key && value.is_number_integer()) {
      text = pounds(value.get<std::int64_t>());
    } else if (bps_key(key) && value.is_number_integer()) {
      text = percent(value.get<std::int64_t>());
    } else if (value.is_string()) {
      // With "mode" set to "percent", a bulk amount of "10" reads "10%"; with another mode, or
      // none, it gets the currency. The number itself stays as typed, being in pounds already and
      // not in piasters.
      text = value.get<std::string>();
      // A bulk price change keeps its amount as typed: pounds, or a percent.
      if (action == "price.bulk" && key == "amount")
        text += d.value("mode", json()) == "percent" ? std::string_view("%") : kCurrency;
      // The result is copied into a new string before it is assigned, because for an unknown word
      // the view points into text itself. A time under an "_at" key is shown on the Cairo clock,
      // or as stored if it can't be read.
      if (enum_key(action, key)) text = std::string(value_words()(text));
      else if (key.ends_with("_at")) text = cairo_wall_clock(text).value_or(text);
    } else {
      // Whole numbers without a unit, and fractions, in their JSON form.
      text = compact(value);
    }
    // The separator goes before a part and not after it, so neither end of the line carries a
    // loose one, whichever keys were skipped.
    if (parts++ > 0) out += " · ";
    out += key_words()(key);
    out += ": ";
    out += text;
  }
  return out;
}

}  // namespace

// The same rendering for details held as text, such as those of a listed entry. Text that is not
// valid JSON gives an empty line, just as null does.
std::string details_text(std::string_view action, std::string_view details, std::size_t limit) {
  json d = json::parse(details, nullptr, /*allow_exceptions=*/false);
  if (d.is_discarded()) return "";
  return details_of(action, d, limit);
}

std::string entity_text(std::string_view entity, std::string_view entity_id) {
  // Without an entity the id is shown alone, and if that is empty too, so is the result.
  if (entity.empty()) return std::string(entity_id);
  const auto* known = std::find_if(std::begin(kEntityWords), std::end(kEntityWords),
                                   [&](const EntityWords& w) { return w.entity == entity; });
  // An unknown entity keeps its code: "foo" with "7" gives "foo 7". The trim removes the space
  // left over when there is no id.
  if (known == std::end(kEntityWords))
    return std::string(text::trim(std::string(entity) + " " + std::string(entity_id)));
  // There is one shop profile, so its id would say nothing. This test and the next three must come
  // before the general form at the end, which would print their ids raw.
  if (entity_id.empty() || entity == "shop_profile") return std::string(known->alone);
  // Here the id is a code and not a number: "printer" gives "إعدادات الطابعة". A part without a
  // word is shown by its code.
  if (entity == "settings") return fmt::format("{} {}", known->word, word_of(kSettingsWords, entity_id));
  if (entity == "report") return fmt::format("{} {}", known->word, word_of(kReportWords, entity_id));
  // The id "*" stands for no single customer, so the plural word is used.
  if (entity == "customer" && entity_id == "*") return std::string(known->alone);
  return fmt::format("{} {}", known->word, entity_id);
}

std::string_view group_label(std::string_view code) {
  // "sale.cancelled" gives "sale". A code without a dot makes find return npos, and substr then
  // takes the whole code.
  std::string_view prefix = code.substr(0, code.find('.'));
  std::string_view word = word_of(kGroupWords, prefix);
  // word_of returns the prefix itself when it has no word, and that is how an unknown group is
  // noticed. A table row whose word equals its code would therefore count as unknown.
  return word == prefix ? kOtherGroupHeading : word;
}

// The map is built on the first call and shared by later ones. For an unknown code the view
// returned is the caller's own, so it must be copied before that text goes away.
std::string_view action_label(std::string_view code) {
  static const std::unordered_map<std::string_view, std::string_view> labels(std::begin(kLabels),
                                                                             std::end(kLabels));
  auto it = labels.find(code);
  return it == labels.end() ? code : it->second;
}

// Begins no transaction: called inside the caller's, the entry is committed or rolled back
// together with the change it describes. The permission is not checked here either.
Result<std::int64_t> record(Db& db, const Actor& actor, std::string_view action,
                            std::string_view entity, std::string_view entity_id,
                            const json& details) {
  TRY(Stmt st, db.cached(
      "INSERT INTO audit_log (at, user_id, user_name, device, action, entity, entity_id, details) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
  // The user's name and device are stored in the entry beside the user's id, so a later change of
  // name does not alter what old entries show.
  TRY(st.bind(time::now_rfc3339(), actor.user_id, actor.user_name, actor.device, action, entity,
              entity_id, compact(details)));
  TRY(st.run());
  return db.last_insert_rowid();
}

// Reads through the places where the next entry of this user, device and action will go in the
// table and its indexes. It returns nothing and ignores failures, because record does its work
// without it; the log itself is not changed.
void read_ahead_record(Db& reader, std::int64_t user_id, std::string_view device, std::string_view action) {
  // Each with the most entries one of its leaves holds.
  static constexpr db::IndexAround kRows{"audit_log", "", "rowid", 20};
  // The index names and columns repeat the schema's, so a change to an index of audit_log has to
  // be carried over here.
  static constexpr db::IndexAround kByAt{"audit_log", "audit_log_at", "at", 140};
  static constexpr db::IndexAround kByUser{"audit_log", "audit_log_user", "user_id, id", 400};
  static constexpr db::IndexAround kByAction{"audit_log", "audit_log_action", "action, id", 200};
  static constexpr db::IndexAround kByDevice{"audit_log", "audit_log_device", "device, id", 170};
  static constexpr db::IndexAround kByUserAt{"audit_log", "audit_log_user_at", "user_id, at", 130};
  // The new row goes after the last; its split there reads only the way
  // down, unless the pages above are full.
  (void)reader.one<std::int64_t>(db::newest_sql(kRows), 1);
  db::read_end_splits(reader, {"audit_log"});
  // The time is taken now and so lies a little before the one record will store; on a clock that
  // runs forward both belong at the end of the index of the times.
  db::read_new_entries(reader, {db::NewEntry(&kByAt, time::now_rfc3339()), db::NewEntry(&kByUser, user_id),
                                db::NewEntry(&kByAction, std::string(action)),
                                db::NewEntry(&kByDevice, std::string(device)), db::NewEntry(&kByUserAt, user_id)});
}

Result<std::vector<AuditEntry>> list(Db& db, const Actor& actor, const AuditQuery& query) {
  // Comes before anything is read, so a refused user learns nothing of the log, not even whether a
  // filter matches.
  TRY(permissions::require(db, actor, Permission::ViewAuditLog));
  std::int64_t page = query.limit.value_or(100);
  // No limit gives 100, 0 or a negative number gives 1, and 500 gives 200. For the next page the
  // caller passes the last id it got as before_id.
  page = std::clamp<std::int64_t>(page, 1, 200);
  return read_entries(db, bounds_of(query), page);
}

Result<FilterChoices> filter_choices(Db& db, const Actor& actor) {
  TRY(permissions::require(db, actor, Permission::ViewAuditLog));
  // Each walk starts at the smallest value and asks for the next larger one. After the last, the
  // inner min gives NULL: that row stops the recursion and the outer WHERE drops it. Without the
  // inner test, NULL would yield NULL again without end. An empty log starts with NULL and gives
  // no choices.
  FilterChoices out;
  // A few values over a long log: each next value is one seek of its index,
  // not a walk over every entry.
  TRY(db.each("WITH RECURSIVE v(x) AS (SELECT min(device) FROM audit_log UNION ALL "
              "SELECT (SELECT min(device) FROM audit_log WHERE device > v.x) FROM v "
              "WHERE v.x IS NOT NULL) SELECT x FROM v WHERE x IS NOT NULL",
              [&](const Stmt& st) { out.devices.push_back(st.text(0)); }));
  // The values come out in ascending order, so the codes of one group follow one another.
  TRY(db.each("WITH RECURSIVE v(x) AS (SELECT min(action) FROM audit_log UNION ALL "
              "SELECT (SELECT min(action) FROM audit_log WHERE action > v.x) FROM v "
              "WHERE v.x IS NOT NULL) SELECT x FROM v WHERE x IS NOT NULL",
              [&](const Stmt& st) {
    std::string code = st.text(0);
    // The label is copied before the code is moved, because for an action without a label the view
    // points into code itself.
    std::string label(action_label(code));
    out.actions.push_back({std::move(code), std::move(label)});
  }));
  return out;
}

Result<ExportFile> export_file(Db& db, const Actor& actor, const AuditQuery& query) {
  TRY(permissions::require(db, actor, Permission::ViewAuditLog));
  Bounds b = bounds_of(query);
  // The cursor belongs to the page on the screen. Dropping it makes the export begin at the newest
  // match, whichever page was open; the other filters stay.
  b.before = std::numeric_limits<std::int64_t>::max();
  // The statement is stepped inside write_workbook, so the database must stay open and the
  // statement alive until that returns.
  TRY(Stmt st, select_entries(db, b, kExportRows));
  return write_workbook(st);
}

Status record_export(Db& db, const Actor& actor, const ExportFile& file) {
  // Records the rows in the file, not the entries that matched: with more than 50,000 matches the
  // entry says 50,000.
  TRY(record(db, actor, "audit.exported", "audit", "", json{{"rows", file.rows}}));
  return {};
}

Result<std::vector<std::uint8_t>> export_excel(Db& db, const Actor& actor, const AuditQuery& query) {
  // The permission is checked in there, so a refused user causes neither a file nor an entry.
  TRY(auto file, export_file(db, actor, query));
  // Recorded only once the file exists, so the log never claims an export
  // that the user did not get.
  TRY(record_export(db, actor, file));
  // Reached only when the entry was written. If that failed, its error went back instead and the
  // bytes were dropped, so no file is handed out here without an entry.
  return std::move(file.bytes);
}

}  // namespace tarvo::audit
