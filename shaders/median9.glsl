// The exact median of nine integers by a 19-exchange network.
void order2(inout int a, inout int b)
{
    int lo = min(a, b);
    b = max(a, b);
    a = lo;
}

int median9(int p[9])
{
    order2(p[1], p[2]); order2(p[4], p[5]); order2(p[7], p[8]);
    order2(p[0], p[1]); order2(p[3], p[4]); order2(p[6], p[7]);
    order2(p[1], p[2]); order2(p[4], p[5]); order2(p[7], p[8]);
    order2(p[0], p[3]); order2(p[5], p[8]); order2(p[4], p[7]);
    order2(p[3], p[6]); order2(p[1], p[4]); order2(p[2], p[5]);
    order2(p[4], p[7]); order2(p[4], p[2]); order2(p[6], p[4]);
    order2(p[4], p[2]);
    return p[4];
}
