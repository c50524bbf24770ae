// What a partial return gives back for one sale line. Each return takes the
// difference of two floored shares of the line's net, so successive returns
// never add up to more than the net and the last unit takes the remainder.
// Piasters times quantities can pass 2^53, so the arithmetic is exact.

function floorDiv(a: bigint, b: bigint): bigint {
  const q = a / b;
  return (a % b !== 0n && (a < 0n) !== (b < 0n)) ? q - 1n : q;
}

// net: the line's net total; sold: its quantity; returned: already taken
// back; now: the quantity returned this time.
export function proratedRefund(net: number, sold: number, returned: number, now: number): number {
  if (sold <= 0) return 0;
  const n = BigInt(net);
  const q = BigInt(sold);
  return Number(floorDiv(n * BigInt(returned + now), q) - floorDiv(n * BigInt(returned), q));
}
