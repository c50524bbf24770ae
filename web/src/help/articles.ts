// The help articles by id. The help centre fills this table; until an
// article exists the help drawer says so.
export interface Article {
  id: string;
  title: string;
  body: string;
}

const articles = new Map<string, Article>();

export function registerArticles(list: Article[]): void {
  for (const a of list) articles.set(a.id, a);
}

export function findArticle(id: string): Article | undefined {
  return articles.get(id);
}
