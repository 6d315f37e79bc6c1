side=client port=15909 cmd=iperf -c 127.0.0.1 -p 15909 -e -i 1 -u --reverse -P 3 -b 1M -l 1272 -t 2
exit=0
