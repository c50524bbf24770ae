// The one shape of a sellable variant on every screen.
export interface VariantRow {
  variant_id: number;
  product_id: number;
  product_name: string;
  shade: string;
  size: string;
  category_name: string | null;
  brand_name: string | null;
  barcode: string | null;
  barcode_internal: boolean;
  sku?: string | null;
  price: number;
  cost?: number | null;
  on_hand: number;
  min_stock: number;
  needs_count: boolean;
  expired_qty: number;
  next_expiry: string | null;
  has_expiry?: boolean;
}
