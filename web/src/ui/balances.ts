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
