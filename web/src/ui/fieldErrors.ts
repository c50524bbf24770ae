// How a server error is split over a form: a message per field, shown under
// its input, and a form message for the rest. With exactly one field error
// the message lives only under that field.
import type { ApiError } from '../api/client';

export interface FieldErrorView {
  errorFor(field: string): string | undefined;
  formMessage: string;
  count: number;
}

export function fieldErrorView(error: unknown): FieldErrorView {
  const e = error as Partial<ApiError> | null | undefined;
  const fields = e && Array.isArray(e.fields) ? e.fields : [];
  const message = e && typeof e.message === 'string' ? e.message : '';
  return {
    errorFor: (field) => fields.find((f) => f.field === field)?.message,
    formMessage: !e ? '' : fields.length === 1 ? '' : message,
    count: fields.length,
  };
}

// The id of a field's input: everything but letters, digits, "_" and "-"
// becomes "-", so "lines.0.qty" is "f-lines-0-qty".
export function fieldId(name: string): string {
  return `f-${name.replace(/[^\p{L}\p{N}_-]/gu, '-')}`;
}
