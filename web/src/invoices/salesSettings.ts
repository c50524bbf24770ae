// The sales settings form: what the server gives shown as typed text, and
// the eight fields sent back.
import { formatPlainMoney } from '../ui/format';

export type CashRounding = 'none' | 'quarter' | 'half' | 'pound';

export interface SalesSettings {
  cash_rounding: CashRounding;
  allow_negative_stock: boolean;
  cashier_max_discount_bps: number;
  blind_close: boolean;
  drawer_handover: boolean;
  default_credit_limit: number | null;
  owner_whatsapp?: string;
  show_profit_on_sale?: boolean;
}

export interface SalesSettingsForm {
  cash_rounding: CashRounding;
  allow_negative_stock: boolean;
  cashier_max_discount_percent: string;
  blind_close: boolean;
  drawer_handover: boolean;
  default_credit_limit: string;
  owner_whatsapp: string;
  show_profit_on_sale: boolean;
}

export const ROUNDINGS: CashRounding[] = ['none', 'quarter', 'half', 'pound'];

// Basis points as the shortest percent: 1000 -> "10", 750 -> "7.5", 1234 -> "12.34".
export function percentText(bps: number): string {
  const whole = Math.trunc(bps / 100);
  const rest = Math.abs(bps % 100);
  if (rest === 0) return String(whole);
  return `${bps < 0 && whole === 0 ? '-' : ''}${whole}.${String(rest).padStart(2, '0').replace(/0$/, '')}`;
}

export function formFromSettings(s: SalesSettings): SalesSettingsForm {
  return {
    cash_rounding: s.cash_rounding,
    allow_negative_stock: s.allow_negative_stock,
    cashier_max_discount_percent: percentText(s.cashier_max_discount_bps),
    blind_close: s.blind_close,
    drawer_handover: s.drawer_handover,
    default_credit_limit: s.default_credit_limit == null ? '' : formatPlainMoney(s.default_credit_limit),
    owner_whatsapp: s.owner_whatsapp ?? '',
    show_profit_on_sale: s.show_profit_on_sale ?? false,
  };
}

// Always all eight keys: an absent key would switch blind close on and
// reset the default credit limit on the server.
export function inputFromForm(f: SalesSettingsForm): SalesSettingsForm {
  return {
    cash_rounding: f.cash_rounding,
    allow_negative_stock: f.allow_negative_stock,
    cashier_max_discount_percent: f.cashier_max_discount_percent,
    blind_close: f.blind_close,
    drawer_handover: f.drawer_handover,
    default_credit_limit: f.default_credit_limit,
    owner_whatsapp: f.owner_whatsapp,
    show_profit_on_sale: f.show_profit_on_sale,
  };
}
