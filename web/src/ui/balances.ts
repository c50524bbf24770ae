// The sign rules of balances, each in one place: a party's balance words (a
// customer's positive balance is owed to the shop, a supplier's is owed by
// it) and an account's balance shown by its kind.
import { t } from '../i18n';
import { formatMoneyWithCurrency } from './format';

export type Party = 'customer' | 'supplier';

export function balanceWords(party: Party, balance: number): string {
  if (party === 'customer') {
    return balance >= 0
      ? t('vouchers.balance.owes', { amount: formatMoneyWithCurrency(balance) })
      : t('vouchers.balance.owed', { amount: formatMoneyWithCurrency(-balance) });
  }
  return balance >= 0
    ? t('vouchers.balance.owed', { amount: formatMoneyWithCurrency(balance) })
    : t('vouchers.balance.owesUs', { amount: formatMoneyWithCurrency(-balance) });
}

// Every account shows a positive number when it has its normal balance:
// assets and expenses as sent (debit minus credit), the others negated.
export function displayBalance(kind: 'asset' | 'liability' | 'equity' | 'revenue' | 'expense', balance: number): number {
  return kind === 'asset' || kind === 'expense' ? balance : -balance;
}
