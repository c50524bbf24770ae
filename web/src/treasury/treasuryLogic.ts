// The treasury screen's words and signs: the partner's share as a percent,
// the rows of "where is my money" with the few that the page negates, the
// words of the cash book.
import { t, type TextKey } from '../i18n';
import type { Tone } from '../ui/format';

export interface NetWorth {
  treasury: number;
  drawers: number;
  cards_wallets?: number;
  stock: number;
  customers_owe: number;
  employee_advances?: number;
  fixed_assets?: number;
  suppliers_owed: number;
  deposits_held: number;
  salaries_owed?: number;
  total: number;
  capital_cash: number;
  capital_goods: number;
  withdrawals: number;
  retained_profit: number;
  equity: number;
  unexplained: number;
  partners: { id: number; profit_share: number; balance: number }[];
  customers_owed?: number;
  suppliers_owe?: number;
  opening_balances?: number;
  drawer_differences?: number;
  returned_items?: number;
  stock_deficit?: number;
  goods_not_invoiced?: number;
  exchange_credits?: number;
  goods_without_invoice?: number;
  opening_assets?: number;
  deposits_kept?: number;
  stock_results?: number;
  treasury_adjustments?: number;
  cash_rounding?: number;
  stock_revaluation?: number;
}

// A line the page shows only when it is not 0.
function ifAny(key: TextKey, amount: number | undefined, sign = 1): [TextKey, number, boolean] {
  return [key, sign * (amount ?? 0), (amount ?? 0) !== 0];
}

export interface Partner {
  id: number;
  name: string;
  phone: string;
  share_bps: number;
  capital: number;
  withdrawals: number;
  note: string;
}

export interface TreasuryEntry {
  id: number;
  kind: string;
  at: string;
  party: string;
  amount: number;
  cash_delta: number;
  user_name: string;
  note: string;
}

export interface Treasury {
  balance: number;
  net_worth: NetWorth;
  partners: Partner[];
  entries: TreasuryEntry[];
}

export type MoveKind = 'capital_cash' | 'capital_goods' | 'withdrawal' | 'adjustment';

// 5000 -> "50%", 2550 -> "25.5%", 3333 -> "33.33%", 1205 -> "12.05%".
export function formatShare(bps: number): string {
  const whole = Math.trunc(bps / 100);
  const rest = Math.abs(bps % 100);
  if (rest === 0) return `${whole}%`;
  let decimals = String(rest).padStart(2, '0');
  if (decimals.endsWith('0')) decimals = decimals.slice(0, -1);
  return `${whole}.${decimals}%`;
}

export interface WorthRow {
  label: string;
  amount: number;
}

// What the shop holds; the server sends what it owes as positive amounts.
export function holdings(w: NetWorth): WorthRow[] {
  const rows: [TextKey, number, boolean][] = [
    ['treasury.worth.treasury', w.treasury, true],
    ['treasury.worth.drawers', w.drawers, true],
    ['treasury.worth.cardsWallets', w.cards_wallets ?? 0, (w.cards_wallets ?? 0) !== 0],
    ['treasury.worth.stock', w.stock, true],
    ['treasury.worth.customers', w.customers_owe, true],
    ['treasury.worth.suppliersOwe', w.suppliers_owe ?? 0, (w.suppliers_owe ?? 0) !== 0],
    ['treasury.worth.advances', w.employee_advances ?? 0, (w.employee_advances ?? 0) !== 0],
    ['treasury.worth.assets', w.fixed_assets ?? 0, (w.fixed_assets ?? 0) !== 0],
    ['treasury.worth.suppliers', -w.suppliers_owed, true],
    ['treasury.worth.customersOwed', -(w.customers_owed ?? 0), (w.customers_owed ?? 0) !== 0],
    ['treasury.worth.deposits', -w.deposits_held, true],
    ['treasury.worth.salaries', -(w.salaries_owed ?? 0), (w.salaries_owed ?? 0) !== 0],
    ifAny('treasury.worth.returnedItems', w.returned_items),
    ifAny('treasury.worth.stockDeficit', w.stock_deficit, -1),
    ifAny('treasury.worth.goodsNotInvoiced', w.goods_not_invoiced, -1),
    ifAny('treasury.worth.exchangeCredits', w.exchange_credits, -1),
  ];
  return rows.filter(([, , shown]) => shown).map(([key, amount]) => ({ label: t(key), amount }));
}

// Capital, withdrawals and kept profit; then, when there are any, the old
// debts entered in the program, the drawers' shortages and overages, the
// goods and assets entered without a purchase, the kept deposits, the stock
// counts' and the treasury's adjustments, the tills' cash rounding and the
// stock's valuation difference after a re-costing.
export function sources(w: NetWorth): WorthRow[] {
  const rows: [TextKey, number, boolean][] = [
    ['treasury.worth.capitalCash', w.capital_cash, true],
    ['treasury.worth.capitalGoods', w.capital_goods, true],
    ['treasury.worth.withdrawals', -w.withdrawals, true],
    ['treasury.worth.retained', w.retained_profit, true],
    ['treasury.worth.openingBalances', w.opening_balances ?? 0, (w.opening_balances ?? 0) !== 0],
    ['treasury.worth.drawerDifferences', w.drawer_differences ?? 0, (w.drawer_differences ?? 0) !== 0],
    ifAny('treasury.worth.goodsWithoutInvoice', w.goods_without_invoice),
    ifAny('treasury.worth.openingAssets', w.opening_assets),
    ifAny('treasury.worth.depositsKept', w.deposits_kept),
    ifAny('treasury.worth.stockResults', w.stock_results),
    ifAny('treasury.worth.treasuryAdjustments', w.treasury_adjustments),
    ifAny('treasury.worth.cashRounding', w.cash_rounding),
    ifAny('treasury.worth.stockRevaluation', w.stock_revaluation),
  ];
  return rows.filter(([, , shown]) => shown).map(([key, amount]) => ({ label: t(key), amount }));
}

const KINDS: Record<string, TextKey> = {
  capital_cash: 'treasury.kind.capital_cash',
  capital_goods: 'treasury.kind.capital_goods',
  withdrawal: 'treasury.kind.withdrawal',
  drawer_in: 'treasury.kind.drawer_in',
  drawer_out: 'treasury.kind.drawer_out',
  adjustment: 'treasury.kind.adjustment',
  supplier_payment: 'treasury.kind.supplier_payment',
  expense: 'treasury.kind.expense',
  employee_advance: 'treasury.kind.employee_advance',
  advance_repay: 'treasury.kind.advance_repay',
  salary: 'treasury.kind.salary',
  insurance: 'treasury.kind.insurance',
  fixed_asset: 'treasury.kind.fixed_asset',
  asset_sale: 'treasury.kind.asset_sale',
  customer_payout: 'treasury.kind.customer_payout',
  supplier_refund: 'treasury.kind.supplier_refund',
};

export function kindWord(kind: string): string {
  return KINDS[kind] ? t(KINDS[kind]) : kind;
}

export function entryTone(cashDelta: number): Tone {
  return cashDelta > 0 ? 'success' : cashDelta < 0 ? 'warning' : 'neutral';
}

// The cash change, or the amount of a move that changes no cash.
export function entryAmount(e: Pick<TreasuryEntry, 'amount' | 'cash_delta'>): number {
  return e.cash_delta !== 0 ? e.cash_delta : e.amount;
}

export function partnerFigures(w: NetWorth, id: number): { profit_share: number; balance: number } {
  const p = w.partners.find((x) => x.id === id);
  return { profit_share: p?.profit_share ?? 0, balance: p?.balance ?? 0 };
}

// The move dialog's partner: the only one when there is exactly one.
export function startPartner(partners: Pick<Partner, 'id'>[]): number | null {
  return partners.length === 1 ? partners[0].id : null;
}
