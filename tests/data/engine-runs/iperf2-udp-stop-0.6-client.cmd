side=client port=15986 cmd=iperf -c 127.0.0.1 -p 15986 -e -i 1 -u -b 1M -l 1272 -t 5
exit=0
