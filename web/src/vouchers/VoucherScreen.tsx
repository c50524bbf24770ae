// One voucher as a printable sheet: the shop's heading, the facts and two
// signature places.
import { useQuery } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { useShop } from '../api/query';
import { t } from '../i18n';
import { Link } from '../layout/router';
import { registerScreen, type RouteProps } from '../layout/routes';
import { balanceWords } from '../ui/balances';
import { ErrorBanner, LoadingLine, Money, Num, PageHeader, When } from '../ui/page';
import { methodWord, partyWord, purchaseNote, sourceWord, voucherTitle, type Voucher } from './voucherLogic';

export function VoucherScreen({ params }: RouteProps) {
  const api = useApi();
  const shop = useShop();
  const v = useQuery({ queryKey: ['vouchers', 'one', params.id], queryFn: () => api.get<Voucher>(`/api/vouchers/${params.id}`) });
  if (v.isError) return <ErrorBanner error={v.error} onRetry={() => void v.refetch()} />;
  if (!v.data) return <LoadingLine />;
  const d = v.data;
  const title = voucherTitle(d.kind, d.number);
  const receipt = d.kind === 'receipt';
  const note = [purchaseNote(d.purchase_number), d.note].filter((s) => s).join(' · ');
  return (
    <>
      <PageHeader
        title={title}
        helpId="vouchers"
        actions={
          <button type="button" className="btn btn--primary no-print" onClick={() => window.print()}>
            {t('vouchers.print')}
          </button>
        }
      />
      <div className="page-body stack">
        <Link to="/vouchers" className="link-button back-link no-print">
          {t('vouchers.title')}
        </Link>
        <article className="doc-sheet voucher-sheet">
          <header className="doc-sheet__head row row--between align-start">
            <div className="stack">
              <strong>{shop.data?.name?.trim() || t('app.name')}</strong>
              {shop.data?.phone && <Num>{shop.data.phone}</Num>}
              {shop.data?.address && <span>{shop.data.address}</span>}
            </div>
            <div className="stack voucher-sheet__title">
              <h2 className="doc-sheet__title">{title}</h2>
              <When time={d.created_at} />
            </div>
          </header>
          <dl className="voucher-sheet__facts">
            <dt>{t(receipt ? 'vouchers.receivedFrom' : 'vouchers.paidTo')}</dt>
            <dd>
              <strong>{d.party_name}</strong> ({partyWord(d.party)})
              {d.party_phone && (
                <>
                  {' · '}
                  <Num>{d.party_phone}</Num>
                </>
              )}
            </dd>
            <dt>{t('vouchers.sum')}</dt>
            <dd className="voucher-sheet__amount">
              <Money piasters={d.amount} currency />
            </dd>
            <dt>{t(receipt ? 'vouchers.sourceIn' : 'vouchers.sourceOut')}</dt>
            <dd>
              {sourceWord(d.source)}
              {d.method && d.method !== 'cash' && ` · ${methodWord(d.method)}`}
            </dd>
            <dt>{t('vouchers.balanceNow')}</dt>
            <dd>{balanceWords(d.party, d.balance_now)}</dd>
            {note && (
              <>
                <dt>{t('vouchers.note')}</dt>
                <dd>{note}</dd>
              </>
            )}
            <dt>{t('vouchers.recordedBy')}</dt>
            <dd>{d.user_name}</dd>
          </dl>
          <footer className="voucher-sheet__signs">
            <div>{t('vouchers.signReceiver')}</div>
            <div>{t('vouchers.signCashier')}</div>
          </footer>
        </article>
      </div>
    </>
  );
}

registerScreen('/vouchers/:id', VoucherScreen);
