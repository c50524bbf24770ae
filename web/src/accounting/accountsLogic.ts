// The chart of accounts as a tree: roots first, each account's children
// after it in the order of the list, depth first; a collapsed group hides
// everything under it.
import type { Account } from '../ui/accountingLogic';

export interface ChartAccount extends Account {
  parent_id: number | null;
  system_key: string | null;
  balance: number;
}

export function treeRows(accounts: ChartAccount[], collapsed: Set<number>): { account: ChartAccount; depth: number }[] {
  const children = new Map<number | null, ChartAccount[]>();
  for (const a of accounts) {
    const list = children.get(a.parent_id) ?? [];
    list.push(a);
    children.set(a.parent_id, list);
  }
  const out: { account: ChartAccount; depth: number }[] = [];
  const walk = (parent: number | null, depth: number) => {
    for (const a of children.get(parent) ?? []) {
      out.push({ account: a, depth });
      if (!collapsed.has(a.id)) walk(a.id, depth + 1);
    }
  };
  walk(null, 0);
  return out;
}
