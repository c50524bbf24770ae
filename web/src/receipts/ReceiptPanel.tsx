// The receipt of one paid invoice: its preview (the very image that is
// printed), the print button, the automatic print decided once per panel,
// and sending it by WhatsApp.
import { useEffect, useRef, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { useApi } from '../api/context';
import type { ApiClient } from '../api/client';
import { t } from '../i18n';
import { Banner, LoadingLine } from '../ui/page';
import { Field } from '../ui/form';
import { usePainted } from '../ui/afterPaint';
import type { Receipt } from './blocks';
import { renderReceipt } from './render';
import { printReceipt, type PrintTarget } from './print';

// Opens a click-to-chat link through the main device; when that is refused
// (a paired device, or the program cannot open links) the page opens it.
export async function openLink(api: ApiClient, url: string): Promise<void> {
  try {
    await api.post('/api/open-url', { url });
  } catch {
    window.open(url, '_blank', 'noopener');
  }
}

type Status = { tone: 'success' | 'danger'; text: string } | null;

function message(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export function ReceiptPanel({
  invoiceId,
  autoPrint,
  openDrawer,
  shown = true,
}: {
  invoiceId: number;
  autoPrint: boolean;
  openDrawer: boolean;
  // false while kept on the page hidden: nothing read, nothing printed
  shown?: boolean;
}) {
  const api = useApi();
  // The reads start once the panel is on screen (its loading line shows
  // until then), so the paid dialog around it is not held back by them.
  const painted = usePainted(shown);
  const receipt = useQuery({ queryKey: ['receipt', invoiceId], queryFn: () => api.get<Receipt>(`/api/invoices/${invoiceId}/receipt`), enabled: painted });
  const target = useQuery({ queryKey: ['print', 'target'], queryFn: () => api.get<PrintTarget>('/api/print/target'), staleTime: 0, enabled: painted });
  const [preview, setPreview] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState<Status>(null);
  const [phone, setPhone] = useState('');
  const [waError, setWaError] = useState('');
  const [waBusy, setWaBusy] = useState(false);
  const decided = useRef(false);
  const phoneFilled = useRef(false);

  useEffect(() => {
    const r = receipt.data;
    if (!r) return;
    let live = true;
    renderReceipt(r, r.paper_mm)
      .then((canvas) => live && setPreview(canvas.toDataURL('image/png')))
      .catch(() => live && setPreview(null));
    if (!phoneFilled.current) {
      phoneFilled.current = true;
      setPhone((p) => (p === '' ? r.customer_phone : p));
    }
    return () => {
      live = false;
    };
  }, [receipt.data]);

  const print = async (drawer: boolean) => {
    const r = receipt.data;
    if (!r || busy) return;
    setBusy(true);
    setStatus(null);
    try {
      const outcome = await printReceipt(api, r, drawer);
      if (outcome === 'no-printer') setStatus({ tone: 'danger', text: t('receipt.noPrinter') });
      else if (outcome === 'printed') setStatus({ tone: 'success', text: t('receipt.sent') });
    } catch (e) {
      setStatus({ tone: 'danger', text: message(e) });
    } finally {
      setBusy(false);
    }
  };

  // Decided once, when both the receipt and the target are known.
  useEffect(() => {
    if (decided.current || !receipt.data || !target.data) return;
    decided.current = true;
    if (autoPrint && target.data.auto_print && target.data.kind !== 'none') void print(openDrawer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [receipt.data, target.data]);

  const sendWhatsapp = async () => {
    setWaBusy(true);
    setWaError('');
    try {
      const { url } = await api.post<{ url: string }>(`/api/invoices/${invoiceId}/whatsapp`, { phone });
      await openLink(api, url);
    } catch (e) {
      setWaError(message(e));
    } finally {
      setWaBusy(false);
    }
  };

  return (
    <div className="receipt-panel">
      <div className="stack receipt-panel__side">
        <button type="button" className="btn btn--primary" disabled={!receipt.data || busy} onClick={() => void print(openDrawer)}>
          {busy ? t('receipt.printing') : t('receipt.print')}
        </button>
        {status && <Banner tone={status.tone} icon={status.tone === 'success' ? 'check' : 'alert'}>{status.text}</Banner>}
        {receipt.isPending && <LoadingLine />}
        <Field name="whatsapp_phone" label={t('receipt.whatsappPhone')} error={waError || undefined}>
          <input className="input" type="tel" inputMode="tel" dir="ltr" autoComplete="off" value={phone} onChange={(e) => setPhone(e.target.value)} />
        </Field>
        <button type="button" className="btn btn--secondary" disabled={waBusy || !receipt.data} onClick={() => void sendWhatsapp()}>
          {t('receipt.whatsappSend')}
        </button>
      </div>
      <figure className="receipt-panel__preview">
        {preview ? <img src={preview} alt={t('receipt.preview')} /> : <div className="receipt-panel__placeholder" />}
        <figcaption>{t('receipt.preview')}</figcaption>
      </figure>
    </div>
  );
}
