// The cost centres with their add and edit dialog, and the period's costs
// per centre as the server reports them.
import { useState } from 'react';
import { keepPreviousData, useQuery, useQueryClient } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { buildQuery } from '../api/client';
import { hasPermission, useMe } from '../api/query';
import { t } from '../i18n';
import { registerScreen } from '../layout/routes';
import { tx } from '../ui/isolate';
import { FiscalPeriodPicker, useCostCenters, useFiscalStartMonth } from '../ui/accounting';
import type { CostCenter } from '../ui/accountingLogic';
import { Field, Switch, useSubmit } from '../ui/form';
import { Icon } from '../ui/icons';
import { Modal } from '../ui/Modal';
import { Badge, FormBanner, Money, PageHeader, QueryState } from '../ui/page';
import { usePeriod } from './JournalScreen';
import { reportKindWord, reportRows, type CentreReport } from './erpLogic';

export function CostCentresScreen() {
  const api = useApi();
  const me = useMe();
  const canWrite = hasPermission(me.data, 'manage_accounting');
  const startMonth = useFiscalStartMonth();
  const [period, setPeriod] = usePeriod();
  const centres = useCostCenters();
  const [editing, setEditing] = useState<CostCenter | 'new' | null>(null);
  const path = `/api/accounting/cost-centers/report${buildQuery({ from: period.from, to: period.to })}`;
  const report = useQuery({ queryKey: ['accounting', 'centre-report', path], queryFn: () => api.get<CentreReport>(path), placeholderData: keepPreviousData });
  const r = report.data;
  return (
    <>
      <PageHeader
        title={t('nav.costCenters')}
        helpId="accounting"
        actions={
          canWrite && (
            <button type="button" className="btn btn--primary" onClick={() => setEditing('new')}>
              {t('centres.new')}
            </button>
          )
        }
      />
      <div className="page-body stack">
        <p className="muted">{t('centres.intro')}</p>
        <div className="cols cols--narrow-side">
          <section className="card stack" aria-labelledby="centre-report">
            <h2 id="centre-report">{t('centres.report')}</h2>
            <FiscalPeriodPicker value={period} startMonth={startMonth} onChange={setPeriod} />
            <QueryState query={report} />
            {r && r.total === 0 && <p className="muted">{t('centres.reportEmpty')}</p>}
            {r && r.total !== 0 && (
              <div className="table-wrap">
                <table className="table">
                  <thead>
                    <tr>
                      <th>{t('centres.col.item')}</th>
                      <th>{t('centres.col.kind')}</th>
                      <th className="cell-num">{t('centres.col.amount')}</th>
                    </tr>
                  </thead>
                  <tbody>
                    {reportRows(r).map((row) => [
                      <tr key={`c${row.center.id}`} className="row--total">
                        <td colSpan={2}>
                          <strong>{row.center.name}</strong>
                        </td>
                        <td className="cell-num">
                          <strong>
                            <Money piasters={row.total} />
                          </strong>
                        </td>
                      </tr>,
                      ...row.items.map((it, i) => (
                        <tr key={`c${row.center.id}-${i}`}>
                          <td>{it.label}</td>
                          <td>{reportKindWord(it.kind)}</td>
                          <td className="cell-num">
                            <Money piasters={it.amount} />
                          </td>
                        </tr>
                      )),
                    ])}
                  </tbody>
                  <tfoot>
                    <tr>
                      <td colSpan={2}>
                        <strong>{t('centres.total')}</strong>
                      </td>
                      <td className="cell-num">
                        <strong>
                          <Money piasters={r.total} currency />
                        </strong>
                      </td>
                    </tr>
                  </tfoot>
                </table>
              </div>
            )}
          </section>
          <section className="card stack" aria-labelledby="centre-list">
            <h2 id="centre-list">{t('nav.costCenters')}</h2>
            <QueryState query={centres} />
            {centres.data && (
              <ul className="plain-list stack">
                {centres.data.map((c) => (
                  <li key={c.id} className="row row--between">
                    <span className="row">
                      <strong>{c.name}</strong>
                      {c.is_default && <Badge tone="brand">{t('centres.default')}</Badge>}
                      {!c.active && <Badge>{t('centres.inactive')}</Badge>}
                    </span>
                    {canWrite && (
                      <button type="button" className="icon-btn icon-btn--small" aria-label={`${t('centres.edit')} ${c.name}`} title={t('centres.edit')} onClick={() => setEditing(c)}>
                        <Icon name="pencil" size={16} />
                      </button>
                    )}
                  </li>
                ))}
              </ul>
            )}
          </section>
        </div>
      </div>
      {editing && <CostCenterDialog centre={editing === 'new' ? null : editing} onClose={() => setEditing(null)} />}
    </>
  );
}

function CostCenterDialog({ centre, onClose }: { centre: CostCenter | null; onClose: () => void }) {
  const api = useApi();
  const qc = useQueryClient();
  const submit = useSubmit();
  const [name, setName] = useState(centre?.name ?? '');
  const [active, setActive] = useState(centre?.active ?? true);
  const save = async () => {
    if (centre) await api.put(`/api/cost-centers/${centre.id}`, { name, active });
    else await api.post('/api/cost-centers', { name, active: true });
    void qc.invalidateQueries({ queryKey: ['cost-centers'] });
    void qc.invalidateQueries({ queryKey: ['accounting'] });
    onClose();
  };
  return (
    <Modal
      open
      title={centre ? tx('centres.editOf', { name: centre.name }) : t('centres.new')}
      onClose={onClose}
      actions={
        <>
          <button type="submit" form="centre-form" className="btn btn--primary" disabled={submit.busy}>
            {submit.busy ? t('common.saving') : t('common.save')}
          </button>
          <button type="button" className="btn btn--ghost" onClick={onClose}>
            {t('common.back')}
          </button>
        </>
      }
    >
      <form id="centre-form" ref={submit.formRef} className="form" onSubmit={submit.onSubmit(save)} noValidate>
        <Field name="name" label={t('centres.name')} hint={t('centres.nameHint')} error={submit.errorFor('name')}>
          <input className="input" data-autofocus value={name} onChange={(e) => setName(e.target.value)} />
        </Field>
        {centre && !centre.is_default && <Switch checked={active} onChange={setActive} label={t('centres.active')} />}
        <FormBanner message={submit.errorFor('active') || submit.formMessage} />
      </form>
    </Modal>
  );
}

registerScreen('/accounting/cost-centers', CostCentresScreen);
